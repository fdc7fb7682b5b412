;;; Effects › Effect Stacks: each installed stack applies its effects, in
;;; order, to the selection (the whole sound when nothing is selected) as one
;;; edit named after the stack. Stacks are installed from ".stack" files
;;; (opened from outside, or through the submenu's Install item), which the
;;; user agrees to first.

(use-modules (srfi srfi-1))
;; Loaded when the submenu first lists the stacks: a run that never shows
;; it does without the module and the ones it loads.
(module-autoload! (current-module) '(ice-9 ftw) '(scandir))

;; The installed stacks that read as stacks, (name . effects), by name. A file
;; that does not is left out and logged: it is data from outside.
(define (installed-effect-stacks)
  (let* ((folder (effect-stacks-folder))
         (files (or (scandir folder (lambda (name) (and (string-suffix? ".stack" name)
                                                         (not (string-prefix? "." name)))))
                    '())))
    (sort
     (filter-map
      (lambda (file)
        (let ((path (string-append folder "/" file)))
          (catch #t
            (lambda ()
              (let ((stack (read-effect-stack path)))
                (cons (assq-ref stack 'name) (assq-ref stack 'effects))))
            (lambda (key . args)
              (log-script-warning "effect stack left out: ~a" (error-text key args))
              #f))))
      files)
     (lambda (a b) (string<? (car a) (car b))))))

;; The stack as an effect of the Effects menu: every effect of a stack keeps
;; the length, so the selected ranges are processed in place.
(define (effect-stack-entry name effects)
  (make-effect-entry 'effect-stack name '() 'region #t '()
                     (lambda (node values sel position) (apply-effects node effects))))

(define (apply-effect-stack name effects doc)
  (apply-effect-entry (effect-stack-entry name effects) '() doc))

;; Asks for a ".stack" file and installs it once the user agrees.
(define (install-effect-stack-from-panel)
  (run-open-panel (if (has-document?) (document-window (effects-document)) (new-window)) "" "" '("stack")
                  (lambda (path)
                    (when (string? path)
                      (install-effect-stack path)
                      (when (defined? 'refresh-menu-bars) (refresh-menu-bars))))))

;; The submenu's entries, in the form effects-menu-entries gives.
(define (effect-stack-menu-entries)
  (let ((stacks (installed-effect-stacks)))
    (append
     (if (null? stacks)
         (list (list "No Effect Stacks Installed" #f (lambda () #f) (lambda () #f)))
         (map (lambda (stack)
                (list (car stack) #f
                      (lambda () (apply-effect-stack (car stack) (cdr stack) (effects-document)))
                      has-document?))
              stacks))
     (list 'separator
           (list "Install Effect Stack..." #f install-effect-stack-from-panel #f)))))

;; The Effects menu: the effects and plug-ins, then the installed stacks.
(define (effects-and-stacks-menu-entries)
  (append (effects-menu-entries)
          (list (list "Effect Stacks" 'submenu (effect-stack-menu-entries)))))
