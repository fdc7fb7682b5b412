;;; Loaded into the editor beside the file it opened (whole-process.sh's
;;; window rows): once the document's sound is processed it tells the
;;; benchmark through the pipe named in PN_BENCH_PROBE, on one line, the
;;; bytes the process has written to storage, its peak resident size in kB
;;; and whether the sound was processed already when this file was loaded
;;; (the time is then only an upper bound). A second line gives the
;;; milliseconds a cut, a paste and an undo of ten seconds in the middle took
;;; in the menu items' own procedures.

(use-modules (ice-9 rdelim))

(define probe-port (open-output-file (getenv "PN_BENCH_PROBE")))
(define probe-told #f)

(define (probe-document)
  (let ((numbers (documents)))
    (and (pair? numbers) (car numbers))))

(define (probe-processed?)
  (let ((number (probe-document)))
    (and number (false-if-exception (sound-effect-tree-processed (current-effect number))))))

;; The value after `key` in a /proc file of "key: value ..." lines.
(define (probe-proc-field path key)
  (call-with-input-file path
    (lambda (port)
      (let loop ((line (read-line port)))
        (cond ((eof-object? line) -1)
              ((string-prefix? key line)
               (string->number (car (string-tokenize (substring line (string-length key))))))
              (else (loop (read-line port))))))))

(define (probe-ms thunk)
  (let ((start (get-internal-real-time)))
    (thunk)
    (/ (* 1000.0 (- (get-internal-real-time) start)) internal-time-units-per-second)))

(define (probe-edits)
  (let* ((number (probe-document))
         (frames (sound-effect-max-frame-count (current-effect number)))
         (rate (sound-effect-frame-rate (current-effect number)))
         (from (quotient frames 2))
         (to (+ from (inexact->exact (round (* 10 rate)))))
         (range (list (cons from to))))
    (set-selection number (deserialize-selection (list range range)))
    (let* ((cut (probe-ms (lambda () (cut-selection number))))
           (paste (begin (set-cursor-position number (quotient frames 4))
                         (probe-ms (lambda () (paste-clipboard number)))))
           (undo (probe-ms (lambda () (undo-document number)))))
      (format probe-port "edits ~,3f ~,3f ~,3f~%" cut paste undo)
      (force-output probe-port))))

(define (probe-tell already)
  (unless probe-told
    (set! probe-told #t)
    (format probe-port "processed ~a ~a ~a~%"
            (probe-proc-field "/proc/self/io" "write_bytes:")
            (probe-proc-field "/proc/self/status" "VmHWM:")
            (if already 1 0))
    (force-output probe-port)
    (delayed-call probe-edits)))

(define (probe-check)
  (when (and (not probe-told) (probe-processed?))
    (probe-tell #f)))

;; The engine's own notices of the processing's progress and end.
(let ((finished finished-processing) (progress update-progress))
  (set! finished-processing (lambda (number) (finished number) (probe-check)))
  (set! update-progress (lambda (number) (progress number) (probe-check))))

(when (probe-processed?)
  (probe-tell #t))
