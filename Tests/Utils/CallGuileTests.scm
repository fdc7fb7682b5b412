;;; Calls from native code into the scripts (CallGuile).

(test-begin "call-guile")

(define (add a b) (+ a b))
(test-equal "a named procedure's result converts" 5 (call-guile 'int "add" '(2 3)))

(test-end "call-guile")
