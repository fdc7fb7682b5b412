;;; The toolkit's values and handles as the scripts use them: points, sizes,
;;; rects and colours, views and windows outside a dispatch, and windows made
;;; with create-window. Runs inside the program's main loop.

;; The error a thunk raises, as (key . arguments), or 'returned.
(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
(define (raised-message thunk)
  (let ((r (raised thunk)))
    (and (pair? r)
         (let ((message (caddr r)) (args (cadddr r)))
           (if (and (list? args) (pair? args)) (apply format #f message args) message)))))
;; The argument position a wrong-type-arg error names.
(define (raised-position thunk)
  (let ((r (raised thunk)))
    (and (pair? r) (eq? (car r) 'wrong-type-arg) (car (cadddr r)))))
(define (printed object) (with-output-to-string (lambda () (display object))))
(define (rect->list r) (list (rect-x r) (rect-y r) (rect-width r) (rect-height r)))
(define (color->list c)
  (list (color-red-component c) (color-green-component c) (color-blue-component c)))
(define (no-method name) (string-append "No matching method for generic function `" name "'"))

(test-begin "corvel-values")

(test-group "points and sizes"
  (let ((p (new-point)))
    (test-equal '(0 0) (list (point-x p) (point-y p)))
    (test-assert (string-prefix? "#<collectable-swig-pointer point * " (printed p))))
  (let ((p (new-point 3 4)))
    (test-equal '(3 4) (list (point-x p) (point-y p)))
    (set! (point-x p) 7)
    (point-y-set p 8)
    (test-equal '(7 8) (list (point-x-get p) (point-y p))))
  (for-each
   (lambda (args)
     (test-equal (format #f "new-point ~s" args) (no-method "new_point")
       (raised-message (lambda () (apply new-point args)))))
   '((3.0 4) (3)))
  (test-equal 'wrong-number-of-args (raised-key (lambda () (new-point 1 2 3))))
  (let ((s (make-size 10 20)))
    (set! (size-height s) 25)
    (test-equal '(10 25) (list (size-width s) (size-height-get s))))
  (test-equal (no-method "new_size") (raised-message (lambda () (new-size 1))))
  (let ((p (make-point 1 2)))
    (delete-point p)
    (test-equal "a deleted point is refused" 1 (raised-position (lambda () (point-x-get p))))
    (test-assert (string-prefix? "#<destroyed-swig-pointer point * " (printed p)))
    (test-equal "deleted twice" 'wrong-type-arg (raised-key (lambda () (delete-point p))))))

(test-group "rects"
  (test-equal '(0 0 0 0) (rect->list (new-rect)))
  (test-equal '(1 2 3 4) (rect->list (new-rect 1 2 3 4)))
  (test-equal "origin and size as make-rect" (rect->list (make-rect 5 6 7 8))
    (rect->list (new-rect (make-point 5 6) (make-size 7 8))))
  (test-equal (no-method "new_rect") (raised-message (lambda () (new-rect 1 2 3))))
  (test-equal (no-method "new_rect") (raised-message (lambda () (new-rect (make-size 7 8) (make-point 5 6)))))
  (let ((r (make-rect 5 6 7 8)))
    (test-equal '(5 6) (let ((o (rect-origin r))) (list (point-x o) (point-y o))))
    (test-equal '(7 8) (let ((s (rect-size r))) (list (size-width s) (size-height s)))))
  (for-each
   (lambda (case)
     (test-equal (format #f "union of ~s" (car case)) (cadr case)
       (rect->list (rect-union (apply make-rect (caar case)) (apply make-rect (cadar case))))))
   '((((0 0 10 10) (20 5 0 0)) (0 0 20 10))
     (((0 0 10 10) (2 2 3 3)) (0 0 10 10))
     (((-5 -5 2 2) (5 5 1 1)) (-5 -5 11 11))))
  (test-equal "a view is not a rect" 1
    (raised-position (lambda () (rect-union (make-null-view) (new-rect)))))
  (test-equal "invalid null reference for argument 1 of type 'rect const &'"
    (raised-message (lambda () (rect-union '() (new-rect)))))
  (test-equal "invalid null reference for argument 2 of type 'size const &'"
    (raised-message (lambda () (window-set-min-size (new-window) '())))))

(test-group "colours"
  (test-equal '(0.0 0.0 0.0) (color->list (new-color)))
  (test-equal "integers are taken as reals" '(1.0 0.0 1.0) (color->list (new-color 1 0 1)))
  (test-equal "out of range is kept" '(2.0 -0.5 0.25) (color->list (make-color 2 -0.5 0.25)))
  (test-equal (no-method "new_color") (raised-message (lambda () (new-color 1 0))))
  (test-equal (no-method "new_color") (raised-message (lambda () (new-color "red" 0 0)))))

(test-group "outside a dispatch"
  (test-equal #f (has-current-window))
  (test-equal '() (view-wx (current-view)))
  (test-assert (window-is-null-window (current-window))))

(test-group "null views and windows do nothing"
  (let ((v (new-view)) (w (new-window)))
    (test-equal '() (view-wx v))
    (test-equal '(0 0 0 0) (rect->list (view-frame v)))
    (test-equal 'returned (raised (lambda () (view-set-frame v (make-rect 1 2 3 4)))))
    (test-equal 'returned (raised (lambda () (view-add-subview v (new-view) 0))))
    (test-equal #f (view-has-parent-view v))
    (test-equal #f (view-get-view-id v))
    (test-assert (view-same-view v (new-view)))
    (test-assert (window-same-window w (new-window)))
    (test-equal '(0 0 0 0) (rect->list (window-frame w)))
    (test-equal '(0 0) (let ((s (window-content-size w))) (list (size-width s) (size-height s))))
    (test-equal #f (window-is-visible w))
    (test-equal '() (view-wx (window-content-view w)))
    (test-equal 'returned (raised (lambda () (window-show-win w) (window-close-win w) (window-dump-content w))))))

(test-group "windows from create-window"
  (let* ((messages '())
         (w (create-window "Values test" #t #f #t #f #f
                           (lambda (message) (set! messages (cons message messages)) #t) #f)))
    (test-assert (not (window-is-null-window w)))
    (test-equal #f (window-is-visible w))
    (test-assert "window-wx gives equal, not identical, objects"
      (let ((a (window-wx w)) (b (window-wx w))) (and (equal? a b) (not (eq? a b)))))
    (test-assert (window-same-window w (new-window (window-wx w))))
    (window-set-content-size w (make-size 300 200))
    (test-equal '(300 200) (let ((s (window-content-size w))) (list (size-width s) (size-height s))))
    (window-set-max-size w (make-size 0 300))
    (window-set-content-size w (make-size 500 400))
    (test-equal "a zero width leaves the width free" '(500 300)
      (let ((s (window-content-size w))) (list (size-width s) (size-height s))))
    (window-set-max-size w (make-size 0 0))
    (window-set-min-size w (make-size 600 350))
    (test-equal "a larger minimum grows both" '(600 350)
      (let ((s (window-content-size w))) (list (size-width s) (size-height s))))
    (let ((content (window-content-view w)))
      (test-assert (view-same-view content (new-view (window-wx w))))
      (test-equal #f (view-has-parent-view content))
      (test-assert (window-same-window w (view-view-window content))))
    (window-close-win w)
    (test-equal '(closed should-close) messages)))

(test-end "corvel-values")
