;;; Preferences: a store from symbols to values, with defaults. The program
;;; reads and writes them through get-pref and set-pref and is told of every
;;; change through its pref-has-changed.

(define %pref-defaults (make-hash-table))
(define %prefs (make-hash-table))

(define (define-pref-default key value)
  (hashq-set! %pref-defaults key value))

(define (check-pref-key who key)
  (unless (symbol? key)
    (scm-error 'wrong-type-arg who
               "Wrong type argument in position 1 (expecting symbol): ~S"
               (list key) (list key))))

;; The value set last, else the default, else #f.
(define (get-pref key)
  (check-pref-key "get-pref" key)
  (let ((handle (hashq-get-handle %prefs key)))
    (if handle
        (cdr handle)
        (hashq-ref %pref-defaults key #f))))

(define (set-pref key value)
  (check-pref-key "set-pref" key)
  (hashq-set! %prefs key value)
  (when (defined? 'pref-has-changed)
    (pref-has-changed key value)))

;; Forgets the values set, so that every preference reads its default again.
(define (reset-prefs)
  (hash-clear! %prefs))

;; The values set, as an association list sorted by key.
(define (prefs->alist)
  (sort (hash-map->list cons %prefs)
        (lambda (a b) (string<? (symbol->string (car a)) (symbol->string (car b))))))

;; Writes the values set to `path`: a temporary sibling is written first and
;; moved over the file only when complete.
(define (save-prefs path)
  (let ((temporary (string-append path ".tmp")))
    (call-with-output-file temporary
      (lambda (port)
        (write (prefs->alist) port)
        (newline port)))
    (rename-file temporary path)))

;; Reads values written by save-prefs (data only: nothing is evaluated). A
;; missing file changes nothing; an unreadable one raises an error and leaves
;; the store as it was.
(define (load-prefs path)
  (when (file-exists? path)
    (let ((alist (call-with-input-file path read)))
      (unless (and (list? alist)
                   (and-map (lambda (entry) (and (pair? entry) (symbol? (car entry)))) alist))
        (scm-error 'misc-error "load-prefs" "Not a preferences file: ~A" (list path) #f))
      (for-each (lambda (entry) (hashq-set! %prefs (car entry) (cdr entry))) alist))))

;; A boolean setting the program reads by calling the procedure of its name.
(define-syntax define-setting
  (syntax-rules ()
    ((_ name default)
     (begin
       (define-pref-default 'name default)
       (define (name) (get-pref 'name))))))

(define-setting play-from-beginning-when-at-end #t)
(define-setting preserve-playhead-on-selection-change #f)
(define-setting detect-glitches #f)
(define-setting load-audio-units-out-of-process #f)

;; Frames per audio buffer the program asks the device for.
(define-pref-default 'preferred-buffer-size 512)
(define (preferred-buffer-size)
  (get-pref 'preferred-buffer-size))
