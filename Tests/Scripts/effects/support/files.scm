;;; What the effects tests share: sound files sox makes in a scratch folder,
;;; and the outside tools' answers, all run with argument vectors.

(use-modules (ice-9 popen) (ice-9 rdelim) (rnrs bytevectors) (ice-9 binary-ports) (srfi srfi-1))

(define scratch (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-effects-XXXXXX")))
(define (scratch-file name) (string-append scratch "/" name))

(define (run . argv)
  (unless (zero? (status:exit-val (apply system* argv)))
    (error "tool failed" argv)))

(define (tool-text . argv)
  (let* ((port (apply open-pipe* OPEN_READ argv))
         (text (read-string port)))
    (close-pipe port)
    (string-trim-both text)))

;; The interleaved 16-bit samples of a sound file, as sox decodes them.
(define (samples-16 path)
  (let* ((raw (scratch-file "samples.raw")))
    (run "sox" "-D" path "-t" "s16" "-e" "signed-integer" "-b" "16" raw)
    (let ((bytes (call-with-input-file raw get-bytevector-all #:binary #t)))
      (delete-file raw)
      (if (eof-object? bytes) '() (bytevector->sint-list bytes (endianness little) 2)))))

(define (stereo-tone name seconds)
  (let ((path (scratch-file name)))
    (run "sox" "-D" "-n" "-r" "44100" "-b" "16" "-c" "2" path "synth" seconds "sine" "440" "gain" "-12")
    path))

(define (loaded path)
  (let ((node (load-file-effect path)))
    (test-process-node node)
    node))

(define (exported node name format)
  (let ((path (scratch-file name)))
    (test-process-node node)
    (let ((failure (sound-effect-export-sound node path format)))
      (when failure (error "export failed" failure)))
    path))

(define (remove-scratch)
  (for-each (lambda (name) (unless (member name '("." "..")) (delete-file (scratch-file name))))
            (let ((dir (opendir scratch)))
              (let loop ((names '()))
                (let ((name (readdir dir)))
                  (if (eof-object? name) (begin (closedir dir) names) (loop (cons name names)))))))
  (rmdir scratch))
