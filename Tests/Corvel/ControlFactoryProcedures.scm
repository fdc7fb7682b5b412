;;; The control factories as the scripts call them: placed controls under
;;; their parent view, parked ones under the null view, and the errors of a
;;; null parent, a wrong argument and a bad item list. Runs inside the
;;; program's main loop.

(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
;; The key and the procedure an error names.
(define (raised-key-and-who thunk)
  (let ((r (raised thunk))) (if (pair? r) (list (car r) (cadr r)) r)))
(define (raised-position thunk)
  (let ((r (raised thunk)))
    (and (pair? r) (eq? (car r) 'wrong-type-arg) (car (cadddr r)))))

(define (ignore . args) #f)
(define r (make-rect 10 10 120 40))

(test-begin "control-factories")

(let* ((w (create-window "Factories test" #t #t #t #f #f (lambda (message) #t) #f))
       (content (window-content-view w))
       (placed
        (list (lambda (p) (add-label p "Label" r #f))
              (lambda (p) (add-text p "12" 'int r))
              (lambda (p) (add-text-area p #t "text" r))
              (lambda (p) (add-button p "Go" r))
              (lambda (p) (add-help-button p r))
              (lambda (p) (add-checkbox p "Check" r))
              (lambda (p) (add-radio p "Radio" r))
              (lambda (p) (add-slider p 3 'ignored r))
              (lambda (p) (add-box p "Box" r))
              (lambda (p) (add-tab p '("One" "Two") r 'ignored))
              (lambda (p) (add-combo-box p '(1 2.5) "dB" r))
              (lambda (p) (add-progress-indicator p #t r))
              (lambda (p) (add-color-well-view p r))
              (lambda (p) (add-image-well-view p r))
              (lambda (p) (add-scroll-view p r))
              (lambda (p) (add-special-paste-view p r))
              (lambda (p) (add-fade-curve-view p r))
              (lambda (p) (add-table-view p r '(("Name" text)) (lambda () 0) ignore ignore ignore ignore
                                          #f #f '(#t) #f #f #t #f #t))))
       (names '(add-label add-text add-text-area add-button add-help-button add-checkbox add-radio add-slider
                add-box add-tab add-combo-box add-progress-indicator add-color-well-view add-image-well-view
                add-scroll-view add-special-paste-view add-fade-curve-view add-table-view)))

  (test-group "placed controls live under their parent view"
    (for-each (lambda (make name)
                (let ((v (make content)))
                  (test-assert (symbol->string name) (view-same-view (view-parent-view v) content))
                  (test-assert (symbol->string name) (window-same-window (view-view-window v) w))))
              placed names))

  (test-group "a null parent is an error naming the factory"
    (for-each (lambda (make name)
                (test-equal (symbol->string name)
                  (list 'pn-error (symbol->string name))
                  (raised-key-and-who (lambda () (make (new-view))))))
              placed names))

  (test-group "parked controls wait under the null view"
    (for-each (lambda (make)
                (test-assert (view-same-view (view-parent-view (make)) (make-null-view))))
              (list add-link add-search-field add-filler-view add-split-view add-yellow-bg
                    (lambda () (add-auto-layout-view #t)))))

  (test-group "arguments"
    (test-equal 2 (raised-position (lambda () (add-label content 42 r #f))))
    (test-equal 3 (raised-position (lambda () (add-text content "x" "not a symbol" r))))
    (test-equal 'wrong-type-arg (raised-key (lambda () (add-combo-box content '() "" r))))
    (test-equal 'wrong-type-arg (raised-key (lambda () (add-combo-box content '(1 "two") "" r))))
    (test-equal 'wrong-type-arg
      (raised-key (lambda () (add-table-view content r '((42 text)) (lambda () 0) ignore ignore ignore ignore
                                             #f #f '() #f #f #t #f #t))))
    (test-equal 'wrong-number-of-args
      (raised-key (lambda () (add-table-view content r '() ignore ignore ignore ignore ignore #f #f '() #f #f #t #f)))))

  (window-close-win w))

(test-end "control-factories")
