;;; Sound files for the analysis tests, made at test time in a scratch folder:
;;; by sox from nothing, or from samples the test writes.

(use-modules (ice-9 binary-ports) (rnrs bytevectors) (srfi srfi-1))

(define (run . argv)
  (unless (zero? (status:exit-val (apply system* argv)))
    (error "tool failed" argv)))

(define fixture-dir (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-analysis-XXXXXX")))
(define (in-fixture-dir name) (string-append fixture-dir "/" name))
(define fixture-files '())
(define (fixture-path name)
  (set! fixture-files (cons name fixture-files))
  (in-fixture-dir name))

;; (sox-file name format-args effect-args): a file sox makes from nothing.
;; No dither: silence stays silent and full scale full.
(define (sox-file name format-args effect-args)
  (let ((path (fixture-path name)))
    (apply run "sox" "-D" "-n" (append format-args (list path) effect-args))
    path))
(define (sox-node name format-args effect-args)
  (test-sound-file-node (sox-file name format-args effect-args)))

;; A wave file of the given interleaved samples: 'float (32-bit) or 'int16.
(define (samples-file name encoding rate channels samples)
  (let* ((float? (eq? encoding 'float))
         (size (if float? 4 2))
         (bytes (make-bytevector (* size (length samples))))
         (raw (fixture-path (string-append name ".raw"))))
    (fold (lambda (x i)
            (if float?
                (bytevector-ieee-single-set! bytes i x (endianness little))
                (bytevector-s16-set! bytes i x (endianness little)))
            (+ i size))
          0 samples)
    (call-with-output-file raw (lambda (port) (put-bytevector port bytes)) #:binary #t)
    (let ((path (fixture-path name)))
      (run "sox" "-D" "-t" (if float? "f32" "s16") "-r" (number->string rate) "-c" (number->string channels) raw
           "-e" (if float? "floating-point" "signed-integer") "-b" (if float? "32" "16") path)
      path)))
(define (samples-node . args) (test-sound-file-node (apply samples-file args)))

(define (remove-fixtures)
  (for-each (lambda (f) (delete-file (in-fixture-dir f))) (delete-duplicates fixture-files))
  (rmdir fixture-dir))
