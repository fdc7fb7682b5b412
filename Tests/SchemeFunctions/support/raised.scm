;;; Catching what the procedures raise, for the node tests.

;; What a thunk raised: (key . arguments), or 'returned.
(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
;; The message of the error, its format arguments applied.
(define (raised-message thunk)
  (let ((r (raised thunk)))
    (and (pair? r)
         (let ((message (caddr r)) (args (cadddr r)))
           (if (and (list? args) (pair? args)) (apply format #f message args) message)))))
