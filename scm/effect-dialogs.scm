;;; Settings dialogs: a modal Corvel window with one row per setting and OK
;;; and Cancel. The effects, the export settings and the preferences all
;;; describe their settings the same way and share this dialog.
;;;
;;; A field is a list (key label kind default option ...):
;;;   number  options: minimum maximum [unit]   a real, clamped to the range
;;;   integer options: minimum maximum [unit]   an exact integer, clamped
;;;   choice  options: a list of symbols        one of them
;;;   boolean no options                        #t or #f
;;;   text    no options                        a string
;;   file    no options                        a path, chosen in the open panel
;;; Values are association lists from keys to values.

(use-modules (srfi srfi-1))

(define (field-key field) (car field))
(define (field-label field) (cadr field))
(define (field-kind field) (caddr field))
(define (field-default field) (cadddr field))
(define (field-options field) (cddddr field))

(define (field-unit field)
  (let ((options (field-options field)))
    (and (memq (field-kind field) '(number integer))
         (= (length options) 3)
         (caddr options))))

(define (clamp value low high) (max low (min high value)))

;; The finite real number a text reads as, or #f. A comma stands for the
;; decimal point too ("1,5" is 1.5), as many users write it.
(define (text->field-number text)
  (let* ((text (string-trim-both text))
         (number (or (string->number text)
                     (and (= 1 (string-count text #\,))
                          (not (string-index text #\.))
                          (string->number (string-map (lambda (c) (if (char=? c #\,) #\. c)) text))))))
    (and number (real? number) (not (nan? number)) (not (inf? number)) number)))

;; The value a field takes from `value`: numbers parsed from text and held to
;; the range, anything unusable replaced by the default. Nothing a user types
;; reaches a constructor unchecked; the dialog refuses a number it cannot
;; read before it gets here (unreadable-number-field).
(define (field-value field value)
  (let ((default (field-default field))
        (options (field-options field)))
    (case (field-kind field)
      ((number integer)
       (let ((number (cond ((and (number? value) (real? value)) value)
                           ((string? value) (text->field-number value))
                           (else #f))))
         (if (and number (real? number) (not (nan? number)) (not (inf? number)))
             (let ((held (clamp number (car options) (cadr options))))
               (if (eq? (field-kind field) 'integer)
                   (inexact->exact (round held))
                   (exact->inexact held)))
             default)))
      ((choice)
       (let ((symbol (cond ((symbol? value) value)
                           ((string? value) (string->symbol (string-trim-both value)))
                           (else #f))))
         (if (and symbol (memq symbol (car options))) symbol default)))
      ((boolean) (if (boolean? value) value default))
      ((text file) (if (string? value) value default))
      (else default))))

;; Values for every field: those given where usable, the defaults elsewhere.
(define (fields-values fields given)
  (map (lambda (field)
         (let ((handle (assq (field-key field) given)))
           (cons (field-key field)
                 (if handle (field-value field (cdr handle)) (field-default field)))))
       fields))

(define (fields-defaults fields) (fields-values fields '()))

;; The controls of a dialog in progress, and what its buttons do.
(define %dialog-actions '())

;; Installed while a settings dialog runs. The dialog is modal, so no other
;; window's control can report an event meanwhile; afterwards the program's
;; own dispatcher is given back.
(define (settings-dialog-dispatch)
  (let ((view (current-view)))
    (let loop ((actions %dialog-actions))
      (cond ((null? actions) #f)
            ((view-same-view view (caar actions)) ((cdar actions)))
            (else (loop (cdr actions)))))))

(define (restore-main-dispatcher)
  (set-the-function (if (defined? 'main-dispatcher)
                        (module-ref (current-module) 'main-dispatcher)
                        (lambda () #f))))

(define (number-text value)
  (if (and (exact? value) (integer? value))
      (number->string value)
      (let ((text (number->string (exact->inexact value))))
        (if (string-suffix? ".0" text) (string-drop-right text 2) text))))

(define (field-label-text field)
  (let ((unit (field-unit field)))
    (if unit (string-append (field-label field) " (" unit "):") (string-append (field-label field) ":"))))

;; Makes the control of one field at row `y`; returns (field view label),
;; label #f for a check box, which carries its own.
(define (make-field-control content field value y)
  (let ((control-rect (make-rect 190 y 220 26)))
    (case (field-kind field)
      ((boolean)
       (let ((box (add-checkbox content (field-label field) (make-rect 20 y 390 26))))
         (view-set-value box (and value #t))
         (list field box #f)))
      (else
       (let ((label (add-label content (field-label-text field) (make-rect 20 (+ y 4) 165 22) #f)))
         (list field
               (case (field-kind field)
                 ((number) (add-text content (number-text value) 'string control-rect))
                 ((integer) (add-text content (number-text value) 'string control-rect))
                 ((choice)
                  (let ((box (add-combo-box content (map symbol->string (car (field-options field)))
                                            "" control-rect)))
                    (view-set-value box (symbol->string value))
                    box))
                 (else (add-text content value 'string control-rect)))
               label))))))

;; The width a view needs for its text, in whole pixels.
(define (fitting-width view)
  (inexact->exact (ceiling (size-width (view-fitting-size view)))))

;; Gives `view` the width and height its rect asked for (controls are made at
;; their natural size) once the window has its size: frames count y from the
;; bottom of the content, rows here from its top.
(define (size-view view content-height x y width height)
  (view-set-frame view (make-rect x (- content-height y height) width height)))

(define (read-field-control entry)
  (let ((field (car entry)) (view (cadr entry)))
    (cons (field-key field) (field-value field (view-get-value view)))))

;; The first row whose number field holds text that reads as no number, or #f.
(define (unreadable-number-field rows)
  (find (lambda (row)
          (and (memq (field-kind (car row)) '(number integer))
               (let ((value (view-get-value (cadr row))))
                 (and (string? value) (not (text->field-number value))))))
        rows))

;; Tells the user over dialog `w` what the field takes instead of its text.
(define (refuse-field-text w row)
  (let* ((field (car row))
         (options (field-options field))
         (unit (field-unit field)))
    (show-alert w '("OK") (list (lambda () #f)) "Not a Number"
                (format #f "~a: \"~a\" is not a number. Type ~a from ~a to ~a~a."
                        (field-label field) (string-trim-both (view-get-value (cadr row)))
                        (if (eq? (field-kind field) 'integer) "a whole number" "a number")
                        (number-text (car options)) (number-text (cadr options))
                        (if unit (string-append " " unit) ""))
                'warning)
    (view-set-focus (cadr row))))

;; Shows a modal dialog titled `title` over `fields` filled with `values`;
;; returns the values chosen with OK (or Return), or #f when it was cancelled
;; (Escape, Cancel or the close box). `note` is a line shown above the fields,
;; or #f. The first field has the focus.
(define (run-settings-dialog title fields values . note)
  (let* ((note (and (pair? note) (car note)))
         (values (fields-values fields values))
         (w (create-window title #f #f #t #f #f (lambda (message . rest) #t) #f))
         (content (window-content-view w))
         (top (if note 50 16))
         (rows (let loop ((fields fields) (y top) (made '()))
                 (if (null? fields)
                     (reverse made)
                     (loop (cdr fields) (+ y 34)
                           (cons (make-field-control content (car fields)
                                                     (cdr (assq (field-key (car fields)) values)) y)
                                 made)))))
         (bottom (+ top (* 34 (length fields)) 10))
         ;; The labels' column is as wide as its widest label, the window as
         ;; wide as that column, the controls and the widest check box.
         (label-width (fold (lambda (row widest) (if (caddr row) (max widest (fitting-width (caddr row))) widest))
                            165 rows))
         (box-width (fold (lambda (row widest) (if (caddr row) widest (max widest (fitting-width (cadr row)))))
                          390 rows))
         (control-x (+ 20 label-width 5))
         (width (max 440 (+ control-x 220 20) (+ 20 box-width 20)))
         (cancel (add-button content "Cancel" (make-rect (- width 240) bottom 100 30)))
         (ok (add-button content "OK" (make-rect (- width 120) bottom 100 30)))
         (result #f)
         (done #f)
         (refusing #f)
         (refused-at (- (get-internal-real-time) internal-time-units-per-second)))
    (when note
      (add-label content note (make-rect 20 16 (- width 40) 26) #f))
    (window-set-content-size w (make-size width (+ bottom 46)))
    (for-each (lambda (row y)
                (let ((view (cadr row)) (label (caddr row)))
                  (if label
                      (begin
                        (size-view label (+ bottom 46) 20 (+ y 4) label-width 22)
                        (size-view view (+ bottom 46) control-x y 220 28))
                      (size-view view (+ bottom 46) 20 y box-width 26))))
              rows (iota (length rows) top 34))
    (let ((finish (lambda (chosen)
                    ;; Return may reach both the field and the OK button.
                    (unless done
                      (set! done #t)
                      (set! result chosen)
                      (window-end-modal w)))))
      (view-set-key-equivalent ok "Return")
      (view-set-key-equivalent cancel "Escape")
      (when (pair? rows)
        (view-set-focus (cadar rows)))
      ;; A number that cannot be read is refused, and the dialog stays with
      ;; the field to mend. One Return reaches OK twice, the second time as
      ;; the message goes: an OK that comes within a moment of it is that
      ;; press again, and is not answered twice.
      (run-modal-with-actions w (list (cons ok (lambda ()
                                                 (unless (or done refusing
                                                             (< (- (get-internal-real-time) refused-at)
                                                                (quotient internal-time-units-per-second 4)))
                                                   (let ((bad (unreadable-number-field rows)))
                                                     (if bad
                                                         (dynamic-wind
                                                           (lambda () (set! refusing #t))
                                                           (lambda () (refuse-field-text w bad))
                                                           (lambda ()
                                                             (set! refused-at (get-internal-real-time))
                                                             (set! refusing #f)))
                                                         (finish (map read-field-control rows)))))))
                                      (cons cancel (lambda () (finish #f)))))
      ;; Closed by its close box or Escape without our button: gone all the same.
      (unless done (window-close-win w))
      result)))

;; Runs window `w` modally; `actions` pairs its buttons with thunks.
(define (run-modal-with-actions w actions)
  (set! %dialog-actions actions)
  (set-the-function settings-dialog-dispatch)
  (dynamic-wind
    (lambda () #t)
    (lambda () (window-run-modal w))
    (lambda ()
      (set! %dialog-actions '())
      (restore-main-dispatcher))))
