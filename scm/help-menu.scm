;;; The Help menu: the about box, update checks and how often they run by
;;; themselves, the text script from the clipboard, and the appearance.

;; How often the program looks for updates by itself, in seconds; 0 never.
(define update-check-intervals
  '(("Never" . 0) ("Every Day" . 86400) ("Every Week" . 604800) ("Every Month" . 2592000)))

(define (current-update-check-interval)
  (or (false-if-exception (update-check-interval)) 0))

;; "Last Checked: ..." as the user reads it.
(define (last-update-check-text)
  (let ((seconds (or (false-if-exception (time-since-update-check)) -1)))
    (string-append
     "Last Checked: "
     (cond ((< seconds 0) "Never")
           ((< seconds 120) "Just Now")
           ((< seconds 7200) (format #f "~a Minutes Ago" (inexact->exact (floor (/ seconds 60)))))
           ((< seconds 172800) (format #f "~a Hours Ago" (inexact->exact (floor (/ seconds 3600)))))
           (else (format #f "~a Days Ago" (inexact->exact (floor (/ seconds 86400)))))))))

(define (update-checks-menu)
  `(menu #:name "Automatic Update Checks"
         #:gen ,(lambda ()
                  (append
                   (map (lambda (choice)
                          `(item #:name ,(car choice)
                                 #:fun ,(lambda () (set-update-check-interval (cdr choice)))
                                 #:val ,(lambda ()
                                          (if (= (cdr choice) (current-update-check-interval)) '(checked) '()))))
                        update-check-intervals)
                   `((separator)
                     (item #:name "Last Checked"
                           #:val ,(lambda () (list 'disabled 'name (last-update-check-text)))))))))

;; ---------------------------------------------------------------- appearance

;; system, light or dark; kept with the preferences and applied at launch.
(define-pref-default 'appearance-mode 'system)

(define appearance-modes '(("Same as the System" . system) ("Light" . light) ("Dark" . dark)))

(define (chosen-appearance-mode)
  (let ((mode (get-pref 'appearance-mode)))
    (if (find (lambda (choice) (eq? (cdr choice) mode)) appearance-modes) mode 'system)))

;; The stored mode, as the program shows it. Called once the preferences are read.
(define (apply-appearance-mode)
  (when (defined? 'set-appearance-mode)
    (set-appearance-mode (chosen-appearance-mode))))

(define (choose-appearance-mode mode)
  (set-pref 'appearance-mode mode)
  (apply-appearance-mode))

(define (appearance-menu)
  `(menu #:name "Appearance"
         #:items
         ,(map (lambda (choice)
                 `(item #:name ,(car choice)
                        #:fun ,(lambda () (choose-appearance-mode (cdr choice)))
                        #:val ,(lambda () (if (eq? (cdr choice) (chosen-appearance-mode)) '(checked) '()))))
               appearance-modes)))

(define (help-menu)
  `(menu #:name "Help"
         #:items
         (,(plain-item "About Peltrane" #f (lambda () (show-about-box)))
          (separator)
          ,(plain-item "Check for Updates..." #f (lambda () (check-for-update))
                       (lambda () (and (false-if-exception (can-check-for-update)) #t)))
          ,(update-checks-menu)
          (separator)
          ,(document-item "Text Script from Clipboard" #f
                          (lambda (n) (show-text-script-from-clipboard n)))
          ,(appearance-menu))))
