;;; Recognition on a machine without the recognition libraries: every engine,
;;; the streaming ones too, is unavailable and names the library path it
;;; tried; the entries say so instead of opening a dialog, and raise nothing.

(use-modules (srfi srfi-1))

;; Where `part` occurs in `text`, occurrences not overlapping.
(define (string-occurrences text part)
  (let loop ((from 0) (found '()))
    (let ((at (string-contains text part from)))
      (if at (loop (+ at (string-length part)) (cons at found)) (reverse found)))))

;; Before any engine looks for its library.
(define whisper-path "/nonexistent/pn-test/libwhisper.so")
(define sherpa-path "/nonexistent/pn-test/libsherpa-onnx-c-api.so")
(setenv "PELTRANE_WHISPER_LIBRARY" whisper-path)
(setenv "PELTRANE_SHERPA_LIBRARY" sherpa-path)

;; A reason names the path tried once on its own (the loader's message may
;; repeat it).
(define (loaded-from path) (string-append "could not be loaded from \"" path "\""))

(test-begin "speech unavailable")

(let ((text (speech-recognition-unavailable 'offline)))
  (test-assert "unavailable" (string? text))
  (test-assert "names the whisper path tried" (and (string? text) (string-contains text whisper-path)))
  (test-assert "names the sherpa path tried" (and (string? text) (string-contains text sherpa-path)))
  ;; Parakeet alone among the sherpa-onnx engines transcribes offline.
  (test-equal "each library's reason once" '(1 1)
    (map (lambda (path) (length (string-occurrences text (loaded-from path)))) (list whisper-path sherpa-path))))

;; Three sherpa-onnx engines share one library: its reason is said once for
;; them all, and so is the missing model server.
(unsetenv "PELTRANE_MODEL_SERVER")
(let ((text (speech-recognition-unavailable 'any)))
  (test-equal "the sherpa reason once" 1 (length (string-occurrences text (loaded-from sherpa-path))))
  (test-assert "for all its engines" (string-contains text "Zipformer, Nemotron and Parakeet: "))
  (test-equal "the missing server once" 1 (length (string-occurrences text "No speech model server is configured")))
  (test-assert "what to provide" (string-contains text "from its own source")))
(setenv "PELTRANE_MODEL_SERVER" "http://127.0.0.1:9/")
(test-assert "a configured server is not missing"
  (not (string-contains (speech-recognition-unavailable 'any) "No speech model server")))
(unsetenv "PELTRANE_MODEL_SERVER")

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
