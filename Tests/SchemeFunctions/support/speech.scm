;;; What the speech tests share: outside tools run with argument vectors,
;;; sox's levels and lengths, and the shape of raised errors.

(use-modules (ice-9 popen) (ice-9 rdelim) (ice-9 regex) (srfi srfi-1))

(define (run . argv)
  (unless (zero? (status:exit-val (apply system* argv)))
    (error "tool failed" argv)))

;; The first number that follows `label` in a tool's report.
(define (reported-number report label)
  (let ((m (string-match (string-append (regexp-quote label) " *(-?[0-9.]+|-inf)") report)))
    (and m (let ((text (match:substring m 1)))
             (if (string=? text "-inf") -inf.0 (string->number text))))))

;; The peak of interleaved 32-bit floats, in dB, as sox's statistics give it.
(define (raw-peak-db path rate channels)
  (reported-number (test-tool-output (list "sox" "-t" "f32" "-r" (number->string rate) "-c"
                                           (number->string channels) path "-n" "stats"))
                   "Pk lev dB"))

;; A sound file's length in frames, as sox reads it.
(define (file-frames path)
  (string->number (string-trim-both (test-tool-output (list "soxi" "-s" path)))))

;; The log lines at the error level since the last (clear-captured-log).
(define (error-lines)
  (filter (lambda (line) (string-contains line "[ERROR]")) (captured-log)))
