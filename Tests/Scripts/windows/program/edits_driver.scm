;;; Loaded into the running program by the edits test: it runs what the test
;;; asks in files of its folder, one at a time on the main loop, so that the
;;; steps no key reaches (a marker dialog, the speech dialog) and what the
;;; Edit menu would show can be asked of the program itself. "N.scm" is
;;; evaluated among the scripts; its value, or the error it raised, is
;;; written to "N.out".

(define edits-test-folder (getenv "PN_EDITS_TEST_FOLDER"))
(define edits-test-module (current-module))
(define (edits-test-file name) (string-append edits-test-folder "/" name))

;; What the Edit menu's first item reads now, as the menu bar builds it.
(define (edits-test-undo-label)
  (let* ((menus (list-ref (generate-main-menu) 4))
         (edit (find (lambda (m) (equal? "Edit" (cadr (memq #:name m)))) menus))
         (undo (car (cadr (memq #:items edit))))
         (state ((cadr (memq #:val undo)))))
    (cadr (memq 'name state))))

;; The state an item of a menu-bar menu shows now, as its thunk gives it:
;; (disabled), (checked), (name "Undo Cut") ... or () for a plain enabled one.
(define (edits-test-item-state menu-name item-name)
  (let* ((menus (list-ref (generate-main-menu) 4))
         (menu (find (lambda (m) (equal? menu-name (cadr (memq #:name m)))) menus))
         (item (find (lambda (i) (and (pair? i) (eq? 'item (car i))
                                      (let ((name (cadr (memq #:name i))))
                                        (and (>= (string-length name) (string-length item-name))
                                             (string=? item-name (substring name 0 (string-length item-name)))))))
                     (cadr (memq #:items menu))))
         (val (memq #:val item)))
    (if val ((cadr val)) '())))

;; Whether the item shows disabled / checked now.
(define (edits-test-item-flags menu-name item-name)
  (let ((state (edits-test-item-state menu-name item-name)))
    (string-append (if (memq 'disabled state) "disabled" "enabled")
                   (if (memq 'checked state) " checked" ""))))

;; The looks keep the main loop busy, so the program would not end: the
;; test stops them before it quits.
(define edits-test-serving #t)
(define (edits-test-stop) (set! edits-test-serving #f))

(define (edits-test-serve number)
  (let ((request (edits-test-file (string-append (number->string number) ".scm"))))
    (cond
     ((file-exists? request)
      (let ((value (catch #t
                     (lambda () (eval (call-with-input-file request read) edits-test-module))
                     (lambda (key . args) (cons key args)))))
        (call-with-output-file (edits-test-file (string-append (number->string number) ".part"))
          (lambda (port) (display value port)))
        (rename-file (edits-test-file (string-append (number->string number) ".part"))
                     (edits-test-file (string-append (number->string number) ".out")))
        (delayed-call (lambda () (edits-test-serve (+ number 1))))))
     (edits-test-serving
      ;; A short rest between looks keeps the main loop free for the windows.
      (usleep 20000)
      (delayed-call (lambda () (edits-test-serve number)))))))

(delayed-call (lambda () (edits-test-serve 1)))
