;;; Every call from the program into the scripts runs through call-with-handler,
;;; so that a Scheme error is reported here and never unwinds into the program.

;; Writes the error and the stack where it happened to the error port, and
;; logs it when the program's log-message is at hand.
(define (report-scheme-error key args stack)
  (let ((text (call-with-output-string
               (lambda (port)
                 (print-exception port #f key args)))))
    (let ((port (current-error-port)))
      (display "Scheme error in a call from the program:\n" port)
      (when stack
        (display-backtrace stack port))
      (display text port)
      (force-output port))
    (when (defined? 'log-message)
      (log-message (string-append "Scheme error: " (string-trim-right text))
                   "scm/handler.scm" 0 #:error))))

;; Applies proc to args and returns its value; on a Scheme error, reports it
;; and returns #f. A request to quit is passed on.
(define (call-with-handler proc . args)
  (let ((stack #f))
    (catch #t
      (lambda () (apply proc args))
      (lambda (key . rest)
        (if (eq? key 'quit)
            (apply throw key rest)
            (begin
              (report-scheme-error key rest stack)
              #f)))
      (lambda (key . rest)
        ;; Still at the place of the error: keep its stack for the report.
        (unless (eq? key 'quit)
          (set! stack (make-stack #t 2)))))))
