;;; The scripts' side of key capture, run inside the program's main loop.

(test-begin "key-capture")

(define (error-key thunk)
  (catch #t thunk (lambda (key . args) key)))

(test-equal "a non-procedure is refused"
  'pn-error
  (error-key (lambda () (enable-key-capture 42))))

(test-equal "a procedure is taken"
  #f
  (error-key (lambda () (enable-key-capture (lambda (text flags) #t)) #f)))

(test-equal "replacing and disabling"
  #f
  (error-key (lambda ()
               (enable-key-capture (lambda (text flags) #f))
               (disable-key-capture)
               (disable-key-capture)
               #f)))

(test-end "key-capture")
