;;; Preferences: a store from symbols to values, with defaults. The program
;;; reads and writes them through get-pref and set-pref and is told of every
;;; change through its pref-has-changed.

(use-modules (rnrs bytevectors))

;; The program's procedures live in their own module; the scripts see them
;; once it exists (the program defines it before loading the scripts; a test
;; runner may import it itself).
(let ((primitives (resolve-module '(corvel-primitive) #f #f #:ensure #f)))
  (when primitives
    (module-use! (current-module) (module-public-interface primitives))))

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

;; True for a preference that has a default: the only ones an outside request
;; may change.
(define (known-pref? key)
  (and (symbol? key) (hashq-get-handle %pref-defaults key) #t))

;; The kind of a value, as far as a preference's type goes: a value may take
;; the place of another of the same kind only. Lists and other compound
;; values have no kind that outside text could be trusted with.
(define (pref-value-kind value)
  (cond ((boolean? value) 'boolean)
        ((and (exact-integer? value)) 'integer)
        ((real? value) 'real)
        ((string? value) 'string)
        ((symbol? value) 'symbol)
        (else #f)))

(define (pref-kind key)
  (pref-value-kind (hashq-ref %pref-defaults key #f)))

;; The values set, as an association list sorted by key.
(define (prefs->alist)
  (sort (hash-map->list cons %prefs)
        (lambda (a b) (string<? (symbol->string (car a)) (symbol->string (car b))))))

;; The per-user folder of the scripts' own files (installed batches and effect
;; stacks): $XDG_CONFIG_HOME/peltrane, else ~/.config/peltrane; made on demand.
(define (current-prefs-folder)
  (let* ((config (getenv "XDG_CONFIG_HOME"))
         (base (if (and config (string-prefix? "/" config))
                   config
                   (string-append (or (getenv "HOME") (passwd:dir (getpwuid (getuid)))) "/.config")))
         (folder (string-append base "/peltrane")))
    (make-folders folder)
    folder))

(define (make-folders folder)
  (unless (file-exists? folder)
    (let ((parent (dirname folder)))
      (unless (string=? parent folder)
        (make-folders parent)))
    (catch 'system-error
      (lambda () (mkdir folder #o700))
      ;; Another run may have made it meanwhile.
      (lambda args (unless (file-is-directory? folder) (apply throw args))))))

;; Publishes `text` as the file at `path`: written to a sibling claimed for
;; this write, flushed, then renamed over the file, so a reader sees the old
;; file or the new one, never part of one. The program's write-file does the
;; same with its folder synced as well, and is used when at hand.
(define (publish-text path text)
  (if (defined? 'write-file)
      ;; write-file takes one byte per character.
      (write-file path (list->string (map integer->char (bytevector->u8-list (string->utf8 text)))))
      (let loop ((attempt 0))
        (let* ((temporary (format #f "~a.~a-~a.tmp" path (getpid) attempt))
               (port (catch 'system-error
                       (lambda ()
                         (open temporary (logior O_WRONLY O_CREAT O_EXCL) #o600))
                       (lambda args
                         (if (and (= EEXIST (system-error-errno args)) (< attempt 100))
                             #f
                             (apply throw args))))))
          (if (not port)
              (loop (+ attempt 1))
              (catch #t
                (lambda ()
                  (set-port-encoding! port "UTF-8")
                  (display text port)
                  (force-output port)
                  (fsync port)
                  (close-port port)
                  (rename-file temporary path))
                (lambda args
                  (unless (port-closed? port) (close-port port))
                  (false-if-exception (delete-file temporary))
                  (apply throw args))))))))

;; Writes the values set to `path` (published whole, see publish-text). Only
;; values that read back as themselves are written.
(define (save-prefs path)
  (publish-text path
                (call-with-output-string
                 (lambda (port)
                   (write (filter (lambda (entry) (readable-value? (cdr entry))) (prefs->alist)) port)
                   (newline port)))))

(define (readable-value? value)
  (cond ((or (boolean? value) (number? value) (string? value) (symbol? value) (null? value)
             (char? value) (keyword? value))
         #t)
        ((pair? value) (and (readable-value? (car value)) (readable-value? (cdr value))))
        ((vector? value) (and-map readable-value? (vector->list value)))
        (else #f)))

;; Reads values written by save-prefs (data only: nothing is evaluated, and
;; the reader's own evaluation syntax is refused). A missing file changes
;; nothing; an unreadable one raises an error and leaves the store as it was.
(define (load-prefs path)
  (when (file-exists? path)
    (let ((alist (read-data-file path)))
      (unless (and (list? alist)
                   (and-map (lambda (entry) (and (pair? entry) (symbol? (car entry)))) alist))
        (scm-error 'misc-error "load-prefs" "Not a preferences file: ~A" (list path) #f))
      (for-each (lambda (entry) (hashq-set! %prefs (car entry) (cdr entry))) alist))))

;; The one datum of a data file. "#." would evaluate code while reading, so
;; it is switched off; a second datum or a broken one is an error.
(define (read-data-file path)
  (call-with-input-file path
    (lambda (port)
      (let ((datum (with-fluids ((read-eval? #f)) (read port))))
        (when (eof-object? datum)
          (scm-error 'misc-error "read-data-file" "Empty file: ~A" (list path) #f))
        (unless (eof-object? (with-fluids ((read-eval? #f)) (read port)))
          (scm-error 'misc-error "read-data-file" "More than one value in ~A" (list path) #f))
        datum))
    #:encoding "UTF-8"))

;; A setting the program reads by calling the procedure of its name; its
;; value is the preference of the same name.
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
