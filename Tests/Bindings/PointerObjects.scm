;;; Pointer objects, overloads, setters and error mapping, on the classes of
;;; the test module (pn bindings-test).

(use-modules (pn bindings-test) (oop goops) (system foreign) (ice-9 regex))

;; The error a thunk raises, as (key . arguments), or 'returned.
(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
;; The message of a misc-error or a pn-error, formatted as the scripts see it.
(define (raised-message thunk)
  (let ((r (raised thunk)))
    (and (pair? r)
         (let ((message (caddr r)) (args (cadddr r)))
           (if (and (list? args) (pair? args)) (apply format #f message args) message)))))
(define (printed object) (with-output-to-string (lambda () (display object))))
(define (counts) (test-pair-counts))
(define (made) (car (counts)))
(define (deleted) (cadr (counts)))
(define (deleted-twice) (caddr (counts)))

(test-begin "pointer-objects")

(test-group "constructors and overloads"
  (let ((p (new-test-pair)))
    (test-equal '(0 0) (list (test-pair-first p) (test-pair-second p))))
  (let ((p (new-test-pair 3 4)))
    (test-equal '(3 4) (list (test-pair-first-get p) (test-pair-second-get p))))
  (for-each
   (lambda (args)
     (test-equal (format #f "no overload for ~s" args)
       "No matching method for generic function `new_test_pair'"
       (raised-message (lambda () (apply new-test-pair args)))))
   '((3.0 4) (3) ("a" 4)))
  (test-equal 'wrong-number-of-args (raised-key (lambda () (new-test-pair 1 2 3))))
  ;; Precedence: class, boolean, integer, real, string, whatever the C++ order.
  (let ((p (new-test-pair)) (q (new-test-pair 1 1)))
    (for-each
     (lambda (case)
       (test-equal (format #f "set-value ~s" (car case)) (cadr case) (test-pair-set-value p (car case))))
     `((#t "bool") (#f "bool") (5 "int") (5.5 "real") (1/2 "real") ("five" "string") (,q "pair")))
    (test-equal "No matching method for generic function `test_pair_set_value'"
      (raised-message (lambda () (test-pair-set-value p 'five))))
    (test-equal "an exact integer beyond 32 bits is taken, then refused by its conversion"
      'out-of-range (raised-key (lambda () (test-pair-set-value p (expt 2 40)))))))

(test-group "fields and setters"
  (let ((p (new-test-pair 1 2)))
    (set! (test-pair-first p) 11)
    (test-equal 11 (test-pair-first p))
    (test-pair-second-set p 22)
    (test-equal 22 (test-pair-second-get p))
    (test-assert (procedure-with-setter? test-pair-first))
    ;; '() as the object: setters store nothing; getters and members refuse it.
    (test-equal 'returned (raised (lambda () (test-pair-first-set '() 3))))
    (test-equal "invalid null reference for argument 1 of type 'test_pair *'"
      (raised-message (lambda () (test-pair-first-get '()))))
    (test-equal "invalid null reference for argument 1 of type 'test_pair *'"
      (raised-message (lambda () (test-pair-sum '()))))))

(test-group "argument kinds"
  (let ((p (new-test-pair 2 5)) (other (new-test-other)))
    (test-equal 7 (test-pair-sum p))
    (test-equal 7 (test-pair-sum-of-value p))
    (test-pair-swap p)
    (test-equal '(5 2) (list (test-pair-first p) (test-pair-second p)))
    (for-each
     (lambda (case)
       (test-equal (car case) (cadr case) (raised-message (caddr case))))
     `(("by value" "invalid null reference for argument 1 of type 'test_pair'"
        ,(lambda () (test-pair-sum-of-value '())))
       ("const reference" "invalid null reference for argument 1 of type 'test_pair const &'"
        ,(lambda () (test-pair-copy '())))
       ("reference" "invalid null reference for argument 1 of type 'test_pair &'"
        ,(lambda () (test-pair-swap '())))))
    (for-each
     (lambda (case)
       (let ((r (raised (cadr case))))
         (test-equal (car case) 'wrong-type-arg (car r))
         (test-equal (string-append (car case) ": position") 1 (car (cadddr r)))))
     `(("another class" ,(lambda () (test-pair-sum other)))
       ("a number" ,(lambda () (test-pair-copy 12)))
       ("a foreign pointer" ,(lambda () (test-pair-sum (make-pointer 4096))))
       ("a foreign null pointer" ,(lambda () (test-pair-first-set (make-pointer 0) 1)))))
    (test-equal "a string parameter given a number names the procedure and the real position"
      '(wrong-type-arg "test-wrap-error" 2)
      (let ((r (raised (lambda () (test-wrap-error "speech-error" 5))))) (list (car r) (cadr r) (car (cadddr r)))))
    (test-equal 136 (apply test-add-16 (iota 16 1)))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (apply test-add-16 (iota 15 1)))))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (apply test-add-16 (iota 17 1)))))
    (test-equal "a null result" '() (test-pair-null))
    (test-equal "a null text" #f (test-pair-null-text))
    (delete-test-other other)))

(test-group "printing and equality"
  (let ((owned (new-test-pair)) (borrowed (test-pair-borrowed)))
    (test-assert (string-match "^#<collectable-swig-pointer test_pair \\* [0-9a-f]+>$" (printed owned)))
    (test-assert (string-match "^#<swig-pointer test_pair \\* [0-9a-f]+>$" (printed borrowed)))
    (test-assert "two borrowed objects of one address are equal?" (equal? borrowed (test-pair-borrowed)))
    (test-assert "but not eq?" (not (eq? borrowed (test-pair-borrowed))))
    (test-assert "every result by value is a new object" (not (equal? (test-pair-copy owned) (test-pair-copy owned))))
    (test-assert (eq? owned owned))))

(test-group "destroyed objects"
  (let* ((p (new-test-pair 1 2)) (id (test-pair-id p)))
    (delete-test-pair p)
    (test-assert "delete-X deletes" (test-pair-id-deleted? id))
    (test-assert (string-match "^#<destroyed-swig-pointer test_pair \\* [0-9a-f]+>$" (printed p)))
    (test-equal 'wrong-type-arg (raised-key (lambda () (test-pair-first-get p))))
    (test-equal 'wrong-type-arg (raised-key (lambda () (delete-test-pair p))))
    (test-equal "deleting '() does nothing" 'returned (raised (lambda () (delete-test-pair '())))))
  ;; A borrowed object belongs to the program: delete-X only marks it.
  (let* ((b (test-pair-borrowed)) (id (test-pair-id b)))
    (delete-test-pair b)
    (test-assert (not (test-pair-id-deleted? id)))
    (test-assert (string-match "^#<destroyed-" (printed b)))
    (test-equal 30 (test-pair-sum (test-pair-borrowed)))))

(test-group "collection"
  (let ((made-before (made)) (deleted-before (deleted)))
    (let loop ((i 0))
      (when (< i 2000)
        (new-test-pair i i)
        (loop (+ i 1))))
    ;; The collector finalises on its own schedule: give it a few rounds.
    (let wait ((round 0))
      (gc)
      (when (and (< round 100) (< (- (deleted) deleted-before) 1000))
        (usleep 20000)
        (wait (+ round 1))))
    (test-assert "most unreachable owned objects were deleted" (>= (- (deleted) deleted-before) 1000))
    (test-assert (<= (deleted) (made)))
    (test-equal "no object deleted twice" 0 (deleted-twice))))


(test-group "GOOPS"
  (define-class <test-pair> () (swig-smob #:init-keyword #:init-smob))
  (test-pair-swig-guile-setgoopsclass <test-pair>)
  (let ((p (new-test-pair 4 5)))
    (test-assert (is-a? p <test-pair>))
    (test-equal 4 (test-pair-first-get p))
    (test-equal 9 (test-pair-sum p))
    (delete-test-pair p)
    (test-equal 'wrong-type-arg (raised-key (lambda () (test-pair-sum p)))))
  (test-pair-swig-guile-setgoopsclass '())
  (test-assert (not (is-a? (new-test-pair) <test-pair>))))

(test-group "error mapping"
  (clear-captured-log)
  (test-equal '(pn-error "test-throw-runtime" "boom" #f #f) (raised (lambda () (test-throw-runtime "boom"))))
  (test-assert "one error line: the type in parentheses, a space, the text"
    (= 1 (length (filter (lambda (line) (string-match "\\([^)]*runtime_error[^)]*\\) boom" line)) (captured-log)))))
  (clear-captured-log)
  (test-equal '(pn-error "test-throw-int" "Unknown exception." #f #f) (raised test-throw-int))
  (test-equal "nothing logged for a non-standard exception" '()
    (filter (lambda (line) (string-contains line "Unknown")) (captured-log)))
  (test-equal '(speech-error "start-playing" "said" #f #f) (raised (lambda () (test-wrap-error "speech-error" "said"))))
  (test-equal 42 (test-wrap-result 21))
  ;; A conversion failing mid-body raises after the body's objects are gone.
  (test-equal 'wrong-type-arg (raised-key (lambda () (test-convert-in-body '(1 x 3)))))
  (test-assert "the body's local object was destroyed" (test-pair-id-deleted? (test-last-local-id)))
  (test-equal 7 (test-convert-in-body '(1 2 3)))
  (test-equal "no document is current" #f (test-has-engine 0))
  (test-equal "a registered document" #t (test-has-engine 5))
  (test-equal "an unknown number is not the current document" #f (test-has-engine 7))
  ;; Call wrappers, last: they stay for the process.
  (test-clear-trace)
  (test-wrapped-body)
  (test-equal "no wrappers: the body runs once, directly" '("body") (test-trace))
  (test-install-call-wrappers)
  (test-clear-trace)
  (test-wrapped-body)
  (test-equal '("A before" "B" "body" "A after") (test-trace))
  (test-suppress-body #t)
  (test-clear-trace)
  (test-equal 'returned (raised test-wrapped-body))
  (test-equal "a wrapper that does not continue suppresses the body" '("A before" "B" "A after") (test-trace))
  (test-suppress-body #f))

(test-end "pointer-objects")
