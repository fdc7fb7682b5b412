;;; The selection procedures: each edge case, the overloaded names' refusals,
;;; and channels, indices and counts outside their range.

(use-modules (ice-9 match))

(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
(define (raised-message thunk)
  (let ((r (raised thunk)))
    (and (pair? r)
         (let ((message (caddr r)) (args (cadddr r)))
           (if (and (list? args) (pair? args)) (apply format #f message args) message)))))

(define sel deserialize-selection)
(define form selection-serialize)

(test-begin "selections")

(test-group "a new selection"
  (let ((s (new-selection)))
    (test-equal 0 (selection-channel-count s))
    (test-assert (selection-selection-empty s))
    (test-equal '() (selection-selection-channels s))
    (test-equal '() (form s))
    (test-equal 0 (selection-count-simple-selections s))
    (test-equal '(0 0 0) (list (selection-selection-pos s) (selection-selection-span s) (selection-selection-size s)))
    (test-equal "one empty channel differs from none"
      #f (selection-selection-equal s (sel '(()))))
    (test-assert (selection-selection-empty (sel '(()))))))

;; (name procedure operand-form other-form expected-form)
(define operations
  `(("add aligns channel counts" ,selection-add-selection (() ((5 . 20))) (((0 . 10))) (((0 . 10)) ((5 . 20))))
    ("remove cuts" ,selection-remove-selection (((50 . 150))) (((0 . 100))) (((100 . 150))))
    ("remove aligns channel counts" ,selection-remove-selection (((0 . 10))) (() ((0 . 5))) (((0 . 10)) ()))
    ("insert inside a range" ,selection-insert-selection (((100 . 200))) (((150 . 160))) (((100 . 210))))
    ("insert after a range" ,selection-insert-selection (((100 . 200))) (((300 . 310))) (((100 . 200) (300 . 310))))
    ("insert aligns channel counts" ,selection-insert-selection (((0 . 10))) (() ((5 . 7))) (((0 . 10)) ((5 . 7))))
    ("erase inside a range" ,selection-erase-selection (((100 . 200))) (((150 . 160))) (((100 . 190))))
    ("erase joins" ,selection-erase-selection (((0 . 100) (200 . 300))) (((100 . 200))) (((0 . 200))))
    ("erase keeps the channel count" ,selection-erase-selection (((0 . 10)) ((0 . 10))) (((0 . 5)) () ((0 . 1)))
     (((0 . 5)) ((0 . 10))))
    ("scramble across a joint" ,selection-scramble-selection (((100 . 200) (300 . 400))) (((50 . 150)))
     (((150 . 200) (300 . 350))))
    ("scramble skips before 0 and past the end" ,selection-scramble-selection (((100 . 200)) ((0 . 10)))
     (((-20 . -10) (-5 . 10) (90 . 500)))
     (((100 . 110) (190 . 200)) ()))))

(test-group "set operations and time"
  (for-each
   (match-lambda
     ((name procedure a b expected)
      (test-equal name expected (form (procedure (sel a) (sel b))))))
   operations)
  (test-equal "grow joins" '(((95 . 305))) (form (selection-grow-selection (sel '(((100 . 200) (210 . 300)))) 5 5)))
  (test-equal "shrink drops" '(()) (form (selection-grow-selection (sel '(((100 . 110)))) -5 -5)))
  (test-equal "offset does not clip" '(((-20 . -10))) (form (selection-offset-selection (sel '(((10 . 20)))) -30)))
  (test-equal "operands are left as they were" '(((50 . 150)))
    (let ((a (sel '(((50 . 150)))))) (selection-remove-selection a (sel '(((0 . 100))))) (form a))))

(test-group "measurements"
  (let ((s (sel '(((0 . 10) (90 . 100)) ((5 . 15)) ()))))
    (test-equal 100 (selection-selection-span s 0))
    (test-equal 20 (selection-selection-size s 0))
    (test-equal 0 (selection-selection-pos s 0))
    (test-equal 5 (selection-selection-pos s 1))
    (test-equal 0 (selection-selection-span s 2))
    (test-equal 0 (selection-selection-size s 2))
    (test-equal '(0 1) (selection-selection-channels s))
    (test-equal #f (selection-channel-empty s 0))
    (test-equal #t (selection-channel-empty s 2)))
  (test-equal "size counts time on several channels once" 15
    (selection-selection-size (sel '(((0 . 10)) ((5 . 15))))))
  (test-equal "pos and span over channels" '(5 95)
    (let ((s (sel '(((20 . 30)) ((5 . 100)))))) (list (selection-selection-pos s) (selection-selection-span s))))
  (let ((s (sel '(((10 . 20))))))
    (test-equal "at a range's end" #f (selection-in-selection s 20))
    (test-equal "at a range's begin" #t (selection-in-selection s 10))
    (test-equal "on a later channel" #t (selection-in-selection (sel '(() ((0 . 5)))) 4))))

(test-group "scramble-pos"
  (let ((s (sel '(((100 . 200) (300 . 400)) ()))))
    (for-each
     (match-lambda ((pos expected) (test-equal (format #f "position ~a" pos) expected (selection-scramble-pos s pos 0))))
     '((0 100) (99 199) (100 300) (150 350) (200 399) (10000 399) (-5 95)))
    (test-equal "an empty channel" 0 (selection-scramble-pos s 42 1))))

(test-group "simple selections"
  (let ((s (sel '(((0 . 10) (20 . 30)) ((20 . 30))))))
    (test-equal 2 (selection-count-simple-selections s))
    (test-equal '(((20 . 30)) ((20 . 30))) (form (selection-get-simple-selection s 0)))
    (test-equal '(((0 . 10)) ()) (form (selection-get-simple-selection s 1)))
    (test-equal "the cache holds copies" '(((0 . 10)) ())
      (begin (delete-selection (selection-get-simple-selection s 1)) (form (selection-get-simple-selection s 1)))))
  (test-equal '(() () ()) (form (make-simple-selection 10 10 '(2))))
  (test-equal '() (form (make-simple-selection 10 20 '())))
  (test-equal "not a list reads as no channels" '() (form (make-simple-selection 10 20 5)))
  (test-equal '(() ((10 . 20)) () ((10 . 20))) (form (make-simple-selection 10 20 '(3 1 3)))))

(test-group "single channel"
  (let ((s (sel '(((0 . 10)) ((5 . 15) (20 . 30))))))
    (test-equal '(((0 . 15) (20 . 30))) (form (selection-to-single-channel s)))
    (test-equal '() (form (selection-to-single-channel s 0)))
    (test-equal '(((0 . 15) (20 . 30)) ((0 . 15) (20 . 30))) (form (selection-to-single-channel s 2)))))

(test-group "list form"
  (test-equal '(((0 . 20) (30 . 40))) (form (sel '(((30 . 40) (0 . 10) (5 . 20))))))
  (test-equal "an improper tail ends a list" '(((0 . 10))) (form (sel '(((0 . 10) . 7)))))
  (test-equal "empty ranges are dropped" '(() ()) (form (sel '(((5 . 5) (9 . 3)) ()))))
  (let ((s (sel '(((0 . 100) (200 . 300)) ()))))
    (test-assert "reads back equal" (selection-selection-equal s (sel (form s)))))
  (test-equal "a range that is not a pair" '(wrong-type-arg "deserialize-selection")
    (let ((r (raised (lambda () (sel '((5))))))) (list (car r) (cadr r))))
  (test-equal "a bound beyond 64 bits" 'out-of-range (raised-key (lambda () (sel `(((0 . ,(expt 2 64)))))))))

(test-group "frame arguments"
  (let ((s (sel '(((0 . 10))))))
    (for-each
     (lambda (thunk) (test-assert (memq (raised-key thunk) '(wrong-type-arg out-of-range))))
     (list (lambda () (selection-offset-selection s 1.5))
           (lambda () (selection-offset-selection s (expt 2 63)))
           (lambda () (selection-grow-selection s 1 "2"))
           (lambda () (selection-in-selection s 'a))
           (lambda () (selection-scramble-pos s 0.0 0))
           (lambda () (make-simple-selection 0 (expt 2 70) '(0)))
           (lambda () (make-simple-selection 0 1 '(0 x)))))))

(test-group "null objects"
  (let ((s (sel '(((0 . 10))))))
    (for-each
     (lambda (procedure)
       (test-equal "invalid null reference for argument 2 of type 'selection const &'"
         (raised-message (lambda () (procedure s '())))))
     (list selection-selection-equal selection-remove-selection selection-add-selection
           selection-insert-selection selection-erase-selection selection-scramble-selection))
    (test-equal "invalid null reference for argument 1 of type 'selection *'"
      (raised-message (lambda () (selection-channel-count '()))))
    (test-equal "a deleted selection" 'wrong-type-arg
      (let ((t (sel '(((0 . 1)))))) (delete-selection t) (raised-key (lambda () (selection-channel-count t)))))))

(test-group "overloaded names"
  (let ((s (sel '(((0 . 10))))))
    (for-each
     (match-lambda
       ((procedure native)
        (let ((refusal (format #f "No matching method for generic function `~a'" native)))
          (test-equal (format #f "~a without arguments" native) refusal (raised-message (lambda () (procedure))))
          (test-equal (format #f "~a on a non-selection" native) refusal (raised-message (lambda () (procedure 5))))
          (test-equal (format #f "~a with a real" native) refusal (raised-message (lambda () (procedure s 1.0))))
          (test-equal (format #f "~a with three arguments" native)
            'wrong-number-of-args (raised-key (lambda () (procedure s 0 0)))))))
     `((,selection-to-single-channel "selection_to_single_channel")
       (,selection-selection-pos "selection_selection_pos")
       (,selection-selection-span "selection_selection_span")
       (,selection-selection-size "selection_selection_size")))))

(test-group "out of range"
  (let ((s (sel '(((0 . 10)) ((20 . 30))))))
    (for-each
     (match-lambda
       ((name thunk procedure position value)
        (test-equal name (list 'out-of-range procedure (list position value))
          (let ((r (raised thunk))) (and (pair? r) (list (car r) (cadr r) (cadddr r)))))))
     `(("channel-empty 2" ,(lambda () (selection-channel-empty s 2)) "selection-channel-empty" 2 2)
       ("channel-empty -1" ,(lambda () (selection-channel-empty s -1)) "selection-channel-empty" 2 -1)
       ("pos 2" ,(lambda () (selection-selection-pos s 2)) "selection-selection-pos" 2 2)
       ("pos -1" ,(lambda () (selection-selection-pos s -1)) "selection-selection-pos" 2 -1)
       ("span 5" ,(lambda () (selection-selection-span s 5)) "selection-selection-span" 2 5)
       ("span -3" ,(lambda () (selection-selection-span s -3)) "selection-selection-span" 2 -3)
       ("size -1" ,(lambda () (selection-selection-size s -1)) "selection-selection-size" 2 -1)
       ("scramble-pos 2" ,(lambda () (selection-scramble-pos s 0 2)) "selection-scramble-pos" 3 2)
       ("scramble-pos -1" ,(lambda () (selection-scramble-pos s 0 -1)) "selection-scramble-pos" 3 -1)
       ("simple selection 2" ,(lambda () (selection-get-simple-selection s 2)) "selection-get-simple-selection" 2 2)
       ("simple selection -1" ,(lambda () (selection-get-simple-selection s -1)) "selection-get-simple-selection" 2 -1)
       ("simple selection of none" ,(lambda () (selection-get-simple-selection (new-selection) 0))
        "selection-get-simple-selection" 2 0)
       ("make-simple-selection -1" ,(lambda () (make-simple-selection 0 10 '(1 -1))) "make-simple-selection" 3 -1)
       ("to-single-channel -1" ,(lambda () (selection-to-single-channel s -1)) "selection-to-single-channel" 2 -1))))
  (test-equal "size past the last channel keeps its error" '(oops "selection-size" "oops")
    (let ((r (raised (lambda () (selection-selection-size (sel '(())) 1))))) (list (car r) (cadr r) (caddr r))))
  (test-equal "scramble-pos reports its assertion, then refuses" '("ch >= 0 && ch < sel_.ChannelCount()")
    (assertions-during (lambda () (selection-scramble-pos (new-selection) 0 0))))
  (test-equal "deserialize reports a range that is not a pair" '("scm_is_pair(s)")
    (assertions-during (lambda () (sel '((5)))))))

(test-end "selections")
