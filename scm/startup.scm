;;; What the program's start-up options call.

;; "--smoke-test": checks that the scripts loaded whole; raises on a failed check.
(define (smoke-test)
  (for-each (lambda (name)
              (unless (defined? name)
                (error "smoke-test: not defined:" name)))
            '(call-with-handler))
  #t)

;; The module the scripts live in: batch files are evaluated there, so they
;; reach every procedure the scripts define.
(define scripts-module (current-module))

;; The arguments after the batch file's name on the command line, as strings.
(define batch-arguments (make-parameter '()))

;; "--run-batch file arg ...": evaluates the batch file with its arguments at
;; hand; true when it ran to its end (an error reaches call-with-handler, whose
;; #f ends the program with 1).
(define (run-batch-script name args)
  (parameterize ((batch-arguments args))
    (save-module-excursion
     (lambda ()
       (set-current-module scripts-module)
       (primitive-load name))))
  #t)
