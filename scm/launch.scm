;;; What the program asks when it launches and when files or the program's
;;; URLs reach it.

;; Called once the document framework exists; an error here stops start-up.
(define (on-launch) #t)

;; The formats a file can be opened as, (name . extension), in the order the
;; open panel lists them.
(define (get-format-names-and-extensions)
  '(("WAV" . "wav") ("AIFF" . "aif") ("AIFF" . "aiff") ("FLAC" . "flac") ("MP3" . "mp3")
    ("Ogg Vorbis" . "ogg") ("WavPack" . "wv") ("CAF" . "caf") ("M4A" . "m4a")))

;; At launch without files: reopen the last document, else start an empty one.
(define-setting should-open-last-document #f)
(define-setting should-open-untitled-document #t)

(define (note-unhandled what value)
  (when (defined? 'log-message)
    (log-message (call-with-output-string
                  (lambda (port) (format port "~a is not handled yet: ~s" what value)))
                 "scm/launch.scm" 0 #:warning)))

(define (install-batch path) (note-unhandled "install-batch" path))
(define (install-effect-stack path) (note-unhandled "install-effect-stack" path))
(define (handle-sendlogs-url query) (note-unhandled "handle-sendlogs-url" query))
(define (handle-prefs-url query) (note-unhandled "handle-prefs-url" query))
