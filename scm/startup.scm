;;; What the program's start-up options call.

;; "--smoke-test": checks that the scripts loaded whole; raises on a failed check.
(define (smoke-test)
  (for-each (lambda (name)
              (unless (defined? name)
                (error "smoke-test: not defined:" name)))
            '(call-with-handler))
  #t)
