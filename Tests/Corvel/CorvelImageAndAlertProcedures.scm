;;; The toolkit's images, the generic view procedures on null views, and the
;;; procedures whose result is fixed, as the scripts use them. Runs inside the
;;; program's main loop.

(load (string-append (dirname (current-filename)) "/../SchemeFunctions/support/raised.scm"))
(define (no-method name) (string-append "No matching method for generic function `" name "'"))

(test-begin "corvel-images-and-alerts")

(test-group "images"
  (let ((empty (new-image)))
    (test-assert (image-image-empty empty))
    (test-equal "" (image-image-cache-file empty))
    (test-assert "two values without pixels share nothing but are the same" (image-same-image empty (new-image)))
    (test-equal (no-method "new_image") (raised-message (lambda () (new-image "a picture"))))
    (test-equal (no-method "new_image") (raised-message (lambda () (new-image '()))))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (new-image 1 2 3))))
    (test-equal "invalid null reference for argument 2 of type 'image const &'"
      (raised-message (lambda () (image-same-image empty '()))))
    (test-equal "invalid null reference for argument 1 of type 'image const &'"
      (raised-message (lambda () (store-image '())))))
  (let* ((picture (new-image))
         (key (store-image picture))
         (back (get-image key)))
    (test-assert "the stored value comes back sharing its picture" (image-same-image picture back))
    (release-image key)
    (test-equal "a released key is reported once more"
      '("imageStore.find(num) != imageStore.end()")
      (assertions-during (lambda () (release-image key))))
    (test-assert "a later key is another" (> (let ((k (store-image back))) (release-image k) k) key)))
  (let ((deleted (new-image)))
    (delete-image deleted)
    (test-equal 'wrong-type-arg (raised-key (lambda () (image-image-empty deleted))))))

(test-group "view procedures on the null view"
  (let ((v (new-view)))
    (for-each
     (lambda (call)
       (test-equal (format #f "~a" (car call)) 'returned (raised (lambda () (apply (car call) v (cdr call))))))
     (list (list view-set-value #t) (list view-set-value 3) (list view-set-value 0.5) (list view-set-value "text")
           (list view-set-value (make-color 1 1 1)) (list view-set-value (new-image))
           (list view-set-text "t") (list view-set-link "l" "u") (list view-set-font-size 0)
           (list view-show-view #t) (list view-enable-view #f) (list view-set-focus) (list view-flash-view)
           (list view-set-range 0 1) (list view-set-slider-labels '() 0) (list view-set-editable #t)
           (list view-set-key-equivalent "Ctrl-S") (list view-set-placeholder "p")
           (list view-set-scroll-document-size (make-size 10 10)) (list view-refresh-table)
           (list view-set-table-selection '(0)) (list view-set-scm-value '(1 . 2))
           (list view-select-tab 0) (list view-show-tab 5 #t) (list view-remove-subview -1)))
    (test-equal "nothing to report without a control" '()
      (assertions-during
       (lambda ()
         (test-equal 0 (view-current-tab v))
         (test-equal '() (view-wx (view-content-view v)))
         (test-equal '() (view-wx (view-content-view v 2)))
         (view-select-tab v 1)
         (view-show-tab v 0 #f))))
    (test-equal 0.0 (view-get-value v))
    (test-equal (no-method "view_set_value") (raised-message (lambda () (view-set-value v 'loud))))
    (test-equal (no-method "view_set_value") (raised-message (lambda () (view-set-value v '(1 2)))))
    (test-equal (no-method "view_content_view") (raised-message (lambda () (view-content-view v "0"))))))

(test-group "modal runs and screenshots of the null window"
  (let ((w (new-window)))
    (test-equal "no window to run: the run ends at once" '(#t ())
      (let* ((result #t) (reports (assertions-during (lambda () (set! result (window-run-modal w))))))
        (list result reports)))
    (test-equal '() (assertions-during (lambda () (window-end-modal w))))
    (test-equal 'returned (raised (lambda () (window-end-modal-sheet w) (window-run-modal-sheet w (new-window)))))
    (test-equal #f (window-save-screenshot w "/nonexistent/shot.png"))
    (test-equal "invalid null reference for argument 2 of type 'window'"
      (raised-message (lambda () (window-run-modal-sheet w '()))))))

(test-group "fixed results"
  (test-equal #t (is-not-compiling))
  (test-equal 'returned (raised (lambda () (set-main-menu '(anything)) (set-editing-keyboard-shortcuts #f))))
  (let ((calls 0))
    (test-assert "the thunk's value is not returned"
      (unspecified? (add-autorelease-pool (lambda () (set! calls (+ calls 1)) 42))))
    (test-equal 1 calls))
  (test-equal "an error in the thunk reaches the caller" 'misc-error
    (raised-key (lambda () (add-autorelease-pool (lambda () (error "inside the pool"))))))
  (test-equal "a thunk that is none is refused by name" '(wrong-type-arg "add-autorelease-pool")
    (let ((r (raised (lambda () (add-autorelease-pool 42))))) (list (car r) (cadr r))))
  (test-equal (no-method "show_alert") (raised-message (lambda () (show-alert (new-window) '() '()))))
  (test-equal (no-method "show_alert") (raised-message (lambda () (show-alert (new-window) '() '() 3))))
  (test-equal (no-method "show_alert_ext")
    (raised-message (lambda () (show-alert-ext (new-window) '() '() "t" "d"))))
  (test-equal "an improper list of titles" 'wrong-type-arg
    (raised-key (lambda () (show-alert (new-window) '("a" . "b") '() "t")))))

(test-end "corvel-images-and-alerts")
