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

;; The waveform's colours that differ in the dark appearance, (name r g b)
;; in bytes: a dark background with a lighter selection, and a brighter wave.
(define dark-wave-colors
  '((bg-top 70 70 70) (bg-bottom 18 18 18) (bg-sel-top 150 150 150) (bg-sel-bottom 95 95 95)
    (wave-fg-in 30 130 240) (wave-fg-out 0 90 190) (sel-fg-in 0 70 150) (sel-fg-out 0 50 110)
    (channel-separator 90 90 90)))

;; The light colours, as the program had them before the first change.
(define light-wave-colors #f)

(define (set-wave-colors! colors)
  (for-each (lambda (entry)
              (set-wave-color (car entry) (new-color (/ (cadr entry) 255.0) (/ (caddr entry) 255.0)
                                                     (/ (cadddr entry) 255.0))))
            colors))

;; Called with #t or #f whenever the appearance turns dark or light.
(define (wave-colors-follow-appearance dark)
  (unless light-wave-colors
    (set! light-wave-colors
          (map (lambda (entry)
                 (let ((c (get-wave-color (car entry))))
                   (list (car entry) (color-red-component c) (color-green-component c) (color-blue-component c))))
               dark-wave-colors)))
  (set-wave-colors! (if dark
                        dark-wave-colors
                        (map (lambda (entry)
                               (cons (car entry)
                                     (map (lambda (x) (inexact->exact (round (* x 255)))) (cdr entry))))
                             light-wave-colors))))

;; The program allows one observer of the appearance: installed once.
(define appearance-observed #f)

;; The stored mode, as the program shows it. Called once the preferences are read.
(define (apply-appearance-mode)
  (when (and (not appearance-observed) (defined? 'observe-dark-mode))
    (set! appearance-observed #t)
    (observe-dark-mode wave-colors-follow-appearance)
    (when (is-dark-mode)
      (wave-colors-follow-appearance #t)))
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
