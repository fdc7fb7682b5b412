;;; Recognition on a machine without the recognition libraries: every engine,
;;; the streaming ones too, is unavailable and names the library path it
;;; tried; the entries say so instead of opening a dialog, and raise nothing.

(use-modules (srfi srfi-1))

;; Before any engine looks for its library.
(define whisper-path "/nonexistent/pn-test/libwhisper.so")
(define sherpa-path "/nonexistent/pn-test/libsherpa-onnx-c-api.so")
(setenv "PELTRANE_WHISPER_LIBRARY" whisper-path)
(setenv "PELTRANE_SHERPA_LIBRARY" sherpa-path)

(test-begin "speech unavailable")

(let ((text (speech-recognition-unavailable 'offline)))
  (test-assert "unavailable" (string? text))
  (test-assert "names the whisper path tried" (and (string? text) (string-contains text whisper-path)))
  (test-assert "names the sherpa path tried" (and (string? text) (string-contains text sherpa-path))))

(for-each
 (lambda (status)
   (let ((engine (car status)) (reason (caddr status)))
     (test-group engine
       (test-equal "unavailable" #f (cadr status))
       (test-assert "names the path tried"
         (string-contains reason (if (string=? engine "Whisper") whisper-path sherpa-path))))))
 (speech-engines-status))

(test-equal "every engine is asked" '("Whisper" "Zipformer" "Nemotron" "Parakeet") (map car (speech-engines-status)))
(test-equal "no model is offered" '() (available-speech-models))
(for-each (lambda (purpose)
            (test-assert (symbol->string purpose) (string? (speech-recognition-unavailable purpose))))
          '(realtime any))

(define entries (speech-menu-entries))

(test-equal '("Transcribe…" "Speech Models…" "Real-Time Transcription…" "Insert Speech…") (map car entries))

;; Each recognition entry reports and returns, with no dialog to choose from.
(for-each
 (lambda (entry title)
   (clear-captured-log)
   (test-equal title 'returned
     (catch #t (lambda () ((caddr entry)) 'returned) (lambda (key . args) (cons key args))))
   (test-assert (string-append title ": reported with the paths")
     (let ((log (string-join (captured-log) "\n")))
       (and (string-contains log (string-append title ": Speech recognition is unavailable."))
            (string-contains log whisper-path) (string-contains log sherpa-path)))))
 (list-head entries 3)
 '("Transcribe" "Speech Models" "Real-Time Transcription"))

(test-end "speech unavailable")
