;;; Transcription on a machine without the recognition libraries: the entry
;;; says that recognition is unavailable, names the library paths it tried
;;; and raises nothing.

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

(define entries (speech-menu-entries))

(test-equal '("Transcribe…" "Speech Models…" "Real-Time Transcription…" "Insert Speech…") (map car entries))

;; The entry reports and returns.
(let ((transcribe (car entries)))
  (clear-captured-log)
  (test-equal 'returned
    (catch #t (lambda () ((caddr transcribe)) 'returned) (lambda (key . args) (cons key args))))
  (test-assert "reported with the paths"
    (let ((log (string-join (captured-log) "\n")))
      (and (string-contains log "Transcribe: Speech recognition is unavailable.")
           (string-contains log whisper-path) (string-contains log sherpa-path)))))

(test-end "speech unavailable")
