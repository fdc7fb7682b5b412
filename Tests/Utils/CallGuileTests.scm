;;; Calls from native code into the scripts, as (call-guile result-type
;;; procedure-or-name arguments) makes them through CallGuile.

(use-modules (ice-9 regex) (srfi srfi-1))

(define (logged? text)
  (any (lambda (line) (string-contains line text)) (captured-log)))

(test-begin "call-guile")

(define (add a b) (+ a b))
(define (answer value) value)

(test-group "results convert to the caller's type"
  (test-equal 5 (call-guile 'int "add" '(2 3)))
  (test-equal 8000000000 (call-guile 'int64 "add" '(3000000000 5000000000)))
  (test-equal 2.5 (call-guile 'double "add" '(1 1.5)))
  (test-equal "text" (call-guile 'string "answer" '("text")))
  (test-equal 'sym (call-guile 'symbol "answer" '(sym)))
  (test-equal '(1 2) (call-guile 'scm "answer" '((1 2))))
  (test-equal #f (call-guile 'bool "answer" '(#f)))
  (test-equal #t (call-guile 'bool "answer" '(())))
  (test-equal #t (call-guile 'bool "answer" '(0)))
  (test-equal 7 (call-guile 'int (lambda () 7) '())))

(test-group "an undefined procedure gives the default and is logged with its call site"
  (for-each
   (lambda (type default)
     (clear-captured-log)
     (test-equal (symbol->string type) default (call-guile type "no-such-procedure" '()))
     (test-assert (symbol->string type)
       (logged? "Got an unexpected exception calling \"no-such-procedure @ TestSupport.cpp:")))
   '(int bool double string symbol)
   (list 0 #f 0.0 "" 'default-guile-symbol))
  (test-eq *unspecified* (call-guile 'scm "no-such-procedure" '()))
  (test-eq *unspecified* (call-guile 'protected "no-such-procedure" '())))

(test-group "a Scheme error is handled by call-with-handler"
  (clear-captured-log)
  (test-equal #f (call-with-handler (lambda () (error "boom"))))
  (test-equal 3 (call-with-handler + 1 2))
  (test-assert (logged? "Scheme error:"))
  ;; The handler's #f is a fine boolean: the call completed.
  (clear-captured-log)
  (test-equal #f (call-guile 'bool (lambda () (error "inner")) '()))
  (test-assert (not (logged? "Got an unexpected exception calling")))
  ;; But #f is no integer: the result conversion aborts the call.
  (clear-captured-log)
  (test-equal 0 (call-guile 'int (lambda () (error "inner")) '()))
  (test-assert (logged? "Got an unexpected exception calling \"TestSupport.cpp:")))

(test-group "a result of the wrong type gives the default"
  (clear-captured-log)
  (test-equal 0 (call-guile 'int "answer" '("not a number")))
  (test-equal "" (call-guile 'string "answer" '(5)))
  (test-assert (logged? "Got an unexpected exception calling \"answer @ TestSupport.cpp:")))

;; Nested calls: a calls b, b calls c, each through the call protocol.
(define seen '())
(define (note where) (set! seen (cons (cons where (guile-crash-context)) seen)))
(define (c) (note 'in-c))
(define (b) (note 'in-b) (call-guile 'void "c" '()) (note 'b-after-c))
(define (a) (call-guile 'void "b" '()) (note 'a-after-b))

(define (site name) (string-append name " @ TestSupport\\.cpp:[0-9]+"))
(define (stack-of . names)
  (make-regexp (string-append "^" (string-join (map site names) " / ") "$")))

(test-group "nested calls publish the guile context innermost first"
  (test-equal #f (guile-crash-context))
  (call-guile 'void "a" '())
  (let ((at (lambda (where) (assq-ref seen where))))
    (test-assert (regexp-exec (stack-of "c" "b" "a") (car (at 'in-c))))
    (test-equal 3 (cdr (at 'in-c)))
    (test-assert (regexp-exec (stack-of "b" "a") (car (at 'in-b))))
    (test-equal 2 (cdr (at 'in-b)))
    (test-assert (regexp-exec (stack-of "b" "a") (car (at 'b-after-c))))
    (test-equal 2 (cdr (at 'b-after-c)))
    (test-assert (regexp-exec (stack-of "a") (car (at 'a-after-b))))
    (test-equal 1 (cdr (at 'a-after-b))))
  (test-equal #f (guile-crash-context))
  (test-equal '() (guile-call-stack)))

(define (error-of thunk)
  (catch #t
    (lambda () (thunk) 'no-error)
    (lambda (key subr message arguments rest) (list key subr (and (pair? arguments) (car arguments))))))

(test-group "wrong arguments raise the interpreter's errors naming the position"
  (test-equal '(wrong-type-arg "log-message" 3) (error-of (lambda () (log-message "t" "f" 'x #:info))))
  (test-equal '(wrong-type-arg "log-message" 1) (error-of (lambda () (log-message 1 "f" 2 #:info))))
  (test-equal '(wrong-type-arg "log-message" 4) (error-of (lambda () (log-message "t" "f" 2 'info))))
  (test-equal '(out-of-range "log-message" 3) (error-of (lambda () (log-message "t" "f" (expt 2 40) #:info))))
  (test-equal '(wrong-type-arg "pref-has-changed" 1) (error-of (lambda () (pref-has-changed "key" 1))))
  (test-equal 'wrong-number-of-args (car (error-of (lambda () (log-message "t"))))))

(test-group "log-message picks the level by the keyword's name"
  (for-each
   (lambda (keyword tag)
     (clear-captured-log)
     (log-message "from the scripts" "scm/test.scm" 12 keyword)
     (test-assert (symbol->string (keyword->symbol keyword))
       (any (lambda (line)
              (and (string-contains line tag)
                   (string-contains line "scm/test.scm:12")
                   (string-suffix? "from the scripts" line)))
            (captured-log))))
   (list #:debug #:verbose #:info #:notice #:warning #:error #:fatal)
   '("[DEBUG] " "[VERB]  " "[INFO]  " "[INFO]  " "[WARN]  " "[ERROR] " "[FATAL] ")))

(test-end "call-guile")
