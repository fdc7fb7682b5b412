;;; A window built by the scripts with one control of each kind, as a person
;;; meets it: its view tree, a click on a button through the X server, a
;;; slider's value, a screenshot read back by ffprobe, and what a script still
;;; holds after the window has closed. Runs in the program's main loop.

(use-modules (srfi srfi-1) (ice-9 regex))
(load (string-append (dirname (current-filename)) "/../../SchemeFunctions/support/raised.scm"))
(define (no-method name) (string-append "No matching method for generic function `" name "'"))
(define (rect->list r) (list (rect-x r) (rect-y r) (rect-width r) (rect-height r)))
(define (ignore . args) #f)
;; The lines of a dump that describe the window's own children, each without
;; its geometry and marks.
(define geometry (make-regexp " \\[-?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+\\].*$"))
(define (child-lines dump)
  (filter-map (lambda (line)
                (and (string-prefix? "  " line)
                     (not (string-prefix? "   " line))
                     (let ((m (regexp-exec geometry line)))
                       (substring line 2 (if m (match:start m) (string-length line))))))
              (string-split dump #\newline)))

(test-begin "toolkit-window")

(test-group "the image store's keys start at 1"
  (let* ((picture (new-image)) (first (store-image picture)) (second (store-image picture)))
    (test-equal '(1 2) (list first second))
    (test-assert (image-same-image picture (get-image first)))
    (release-image first)
    (test-equal "a second release is reported" '("imageStore.find(num) != imageStore.end()")
      (assertions-during (lambda () (release-image first))))
    (release-image second)))

(test-group "values"
  (test-equal '(0 0 15 15) (rect->list (rect-union (make-rect 10 10 5 5) (make-rect 0 0 1 1))))
  (test-equal "invalid null reference for argument 2 of type 'rect const &'"
    (raised-message (lambda () (rect-union (make-rect 10 10 5 5) '()))))
  (let ((r (new-rect 1 2 3 4)))
    (test-equal '(1 2 3 4)
      (let ((o (rect-origin r)) (s (rect-size r))) (list (point-x o) (point-y o) (size-width s) (size-height s)))))
  (let ((c (new-color 1 0.5 0)))
    (test-equal '(1.0 0.5 0.0)
      (list (color-red-component c) (color-green-component c) (color-blue-component c)))))

(define dispatched '())
(set-the-function
 (lambda () (set! dispatched (cons (list (current-view) (current-window) (has-current-window)) dispatched))))

(define messages '())
(define w (create-window "Toolkit window" #t #t #t #f #f
                         (lambda (message) (set! messages (cons message messages)) #t) #f))
(define content (window-content-view w))
(define (at x y) (make-rect x y 110 30))

;; Each control with the line the window's dump gives it.
(define placed
  (list (list (add-label content "Label" (at 10 10) #f) "Label: \"Label\"")
        (list (add-text content "12" 'int (at 130 10)) "TextField: \"12\"")
        (list (add-text-area content #t "notes" (at 250 10)) "TextField: \"notes\"")
        (list (add-button content "Go" (at 370 10)) "Button: \"Go\"")
        (list (add-help-button content (at 490 10)) "Button: \"\"")
        (list (add-checkbox content "Check" (at 10 60)) "Checkbox: [ ] Check")
        (list (add-radio content "Radio" (at 130 60)) "View: wxRadioButton")
        (list (add-slider content 3 'unused (at 250 60)) "Slider: 50")
        (list (add-box content "Box" (at 370 60)) "View: wxStaticBox")
        (list (add-tab content '("One" "Two") (make-rect 10 110 200 120) 'unused) "Tabs: 2 pages")
        (list (add-combo-box content '(1 2.5) "dB" (at 250 110)) "ComboBox: \"\"")
        (list (add-progress-indicator content #t (at 370 110)) "View: wxGauge")
        (list (add-table-view content (make-rect 10 240 200 100) '(("Name" text)) (lambda () 2)
                              (lambda (row column) "cell") ignore ignore ignore #f #f '(#f) #f #f #t #f #t)
              "Table")
        ;; The well lays its swatch and button out in a row.
        (list (add-color-well-view content (at 250 160)) "Line")
        (list (add-image-well-view content (make-rect 370 160 60 60)) "View: PN::MyImageWell")
        (list (add-scroll-view content (make-rect 250 240 100 60)) "Box")
        (list (add-special-paste-view content (at 0 0)) "View: PN::SpecialPasteView")
        (list (add-fade-curve-view content (at 0 0)) "View: PN::FadeCurveView")))
;; The parked kinds, then added to the window.
(define parked
  (list (list (add-link) "View: wxHyperlinkCtrl")
        (list (add-search-field) "View: wxSearchCtrl")
        (list (add-auto-layout-view #t) "Column")
        (list (add-filler-view) "View: PN::FillerWindow")
        (list (add-split-view) "View: wxSplitterWindow")
        (list (add-yellow-bg) "View: PN::YellowBgView")
        (list (make-simple-view) "View: wxWindow")))
(test-group "parked views wait in the null view"
  (for-each (lambda (entry)
              (test-assert (cadr entry) (view-same-view (view-parent-view (car entry)) (make-null-view))))
            parked))
(for-each (lambda (entry) (view-add-subview content (car entry))) parked)
(define button (car (list-ref placed 3)))
(define checkbox (car (list-ref placed 5)))
(define int-field (car (list-ref placed 1)))
(define slider (car (list-ref placed 7)))

(window-set-content-size w (make-size 640 420))
;; These take no rectangle when made; moved out of the others' way, in a row
;; along the bottom (a frame's origin is the bottom-left corner).
(let loop ((i 0) (views (map car parked)))
  (unless (null? views)
    (view-set-frame (car views) (make-rect (+ 10 (* i 70)) 10 60 30))
    (loop (+ i 1) (cdr views))))
(view-set-frame (car (list-ref placed 16)) (make-rect 440 10 190 120))
(view-set-frame (car (list-ref placed 17)) (make-rect 440 140 190 120))
(window-make-key-and-order-front w)
(window-update-layout w)

(test-group "the dump has one line per view"
  (test-equal (map cadr (append placed parked))
    (child-lines (standard-output-of (lambda () (window-dump-content w))))))

(test-group "a button clicked through the X server"
  (test-assert (pump-until (lambda () (window-is-visible w))))
  (set! dispatched '())
  (test-assert (click-view button))
  (test-assert (pump-until (lambda () (pair? dispatched))))
  (let ((mine (filter (lambda (d) (view-same-view (car d) button)) dispatched)))
    (test-equal "the dispatcher ran once for the button" 1 (length mine))
    (test-assert (window-same-window (cadr (car mine)) w))
    (test-equal #t (caddr (car mine))))
  (test-equal "nothing is current after the dispatch" #f (has-current-window)))

(test-group "values of controls"
  (test-equal "the initial text of a number field stays when shown" 12 (view-get-value int-field))
  (view-set-value slider 0.25)
  (test-equal 0.25 (view-get-value slider))
  (test-assert "view-wx gives equal, not identical, objects"
    (let ((a (view-wx button)) (b (view-wx button))) (and (equal? a b) (not (eq? a b)))))
  (view-set-value checkbox #t)
  (test-equal #t (view-get-value checkbox))
  ;; A button takes no value: the warning names the overload the value chose.
  (for-each
   (lambda (case)
     (clear-captured-log)
     (view-set-value button (car case))
     (test-assert (format #f "~s" (car case))
       (any (lambda (line) (string-contains line (string-append (cadr case) " not implemented for: wxButton")))
            (captured-log))))
   (list (list #t "view::set_value(bool)") (list 5 "view::set_value(int)") (list 5.5 "view::set_value(double)")
         (list "text" "view::set_value(char *)") (list (make-color 1 0 0) "view::set_value(color)")
         (list (new-image) "view::set_value(image)")))
  (test-equal (no-method "view_set_value") (raised-message (lambda () (view-set-value button 'loud))))
  (clear-captured-log)
  (view-set-value checkbox "text")
  (test-assert (any (lambda (line) (string-contains line "view::set_value(char *) not implemented for: wxCheckBox"))
                    (captured-log))))

(test-group "a screenshot as large as the window's frame"
  (let ((path (string-append (or (getenv "TMPDIR") "/tmp") "/pn-toolkit-window-"
                             (number->string (getpid)) ".png"))
        (frame (window-frame w)))
    (test-equal #t (window-save-screenshot w path))
    (test-equal (list (rect-width frame) (rect-height frame)) (png-size path))
    (when (getenv "PN_SCREENSHOT_DIR")
      (copy-file path (string-append (getenv "PN_SCREENSHOT_DIR") "/toolkit-window.png")))
    (delete-file path)))

(test-group "after the window has closed"
  (window-close-win w)
  (test-assert (pump-until (lambda () (window-is-null-window w))))
  (test-equal '(closed should-close) (list-head messages 2))
  (test-equal '(0 0 0 0) (rect->list (window-frame w)))
  (clear-captured-log)
  (test-equal "a kept view acts as one without control, with no report" '()
    (assertions-during
     (lambda ()
       (test-equal '() (view-wx button))
       (test-equal '(0 0 0 0) (rect->list (view-frame button)))
       (view-set-value button #t)
       (view-set-text button "Gone")
       (view-show-tab button 3 #t)
       (test-equal 0.0 (view-get-value slider))
       (test-equal #f (view-has-parent-view checkbox)))))
  (test-equal '() (filter (lambda (line) (string-contains line "not implemented")) (captured-log))))

(test-group "arities"
  (test-equal (no-method "window_show_win") (raised-message (lambda () (window-show-win (new-window) 1))))
  (for-each (lambda (count)
              (test-equal (format #f "~a arguments" count) 'wrong-number-of-args
                (raised-key (lambda () (apply add-table-view (make-list count #f))))))
            '(15 17)))

(test-end "toolkit-window")
