;;; What the program asks when it launches and quits, and when files or the
;;; program's URLs reach it.

;; Called once the document framework exists; an error here stops start-up
;; (and offers to reset the preferences, so a broken preferences file is
;; raised, not ignored).
(define (on-launch)
  (when (defined? 'init-session-folder)
    (init-session-folder))
  (when (defined? 'preferences-file)
    (load-prefs (preferences-file)))
  (when (defined? 'apply-audio-preferences)
    (apply-audio-preferences))
  (apply-program-settings)
  (restore-recent-files)
  (when (defined? 'apply-appearance-mode)
    (apply-appearance-mode))
  (install-remote-state-pushes)
  (install-second-shortcuts)
  #t)

;; Keys that do what another item's shortcut does: Ctrl+= is Ctrl++ without
;; the Shift it takes on most keyboards. (Each path: the item, its menu, the
;; menu bar.)
(define (install-second-shortcuts)
  (when (defined? 'install-custom-shortcuts)
    (install-custom-shortcuts '((("Zoom In" "View" "Main") . "Ctrl-=")))))

;; A --script run: the file's forms are read and run one by one in the
;; current module, as loading it would. An error ends the run with one line
;; on the standard error: the file, the line of the top-level form that raised
;; it, and the message with its arguments filled in. #t when every form ran.
(define (run-script-file path)
  (define (message-of key args)
    (cond
     ;; The reader's own message names the place already.
     ((and (eq? key 'read-error) (= (length args) 4) (string? (cadr args)))
      (apply format #f (cadr args) (or (caddr args) '())))
     ;; (subr message arguments rest), as the interpreter raises errors.
     ((and (list? args) (= (length args) 4) (string? (cadr args)) (list? (caddr args)))
      (let ((text (catch #t
                    (lambda () (apply format #f (cadr args) (caddr args)))
                    (lambda _ (cadr args)))))
        (if (car args) (format #f "~a: ~a" (car args) text) text)))
     (else
      (string-join (filter (lambda (line) (not (string-null? line)))
                           (string-split (error-text key args) #\newline))
                   " "))))
  (define (fail line key args)
    (let ((text (message-of key args)))
      (display (if (and line (not (eq? key 'read-error)))
                   (format #f "~a:~a: ~a" path line text)
                   (if (eq? key 'read-error) text (format #f "~a: ~a" path text)))
               (current-error-port))
      (newline (current-error-port))
      (force-output (current-error-port))
      #f))
  (catch #t
    (lambda ()
      (call-with-input-file path
        (lambda (port)
          (let loop ()
            (let* ((start (+ 1 (port-line port)))
                   (form (catch #t
                           (lambda () (read port))
                           (lambda (key . args) (fail start key args) 'failed))))
              (cond ((eq? form 'failed) #f)
                    ((eof-object? form) #t)
                    (else
                     (let ((line (or (and (pair? form) (let ((l (source-property form 'line))) (and l (+ l 1))))
                                     start)))
                       (if (catch #t
                             (lambda () (primitive-eval form) #t)
                             (lambda (key . args) (fail line key args)))
                           (loop)
                           #f)))))))))
    (lambda (key . args) (fail #f key args))))

;; Runs that ended without removing their session folder left only caches
;; there; one that cannot be removed is logged and kept. Called once the
;; window's start is over, not by on-launch: nothing before needs the room.
(define (remove-dead-sessions)
  (when (and (defined? 'dead-session-folders) (defined? 'delete-session-folder))
    (for-each (lambda (folder)
                (catch #t
                  (lambda () (delete-session-folder folder))
                  (lambda (key . args)
                    (log-script-warning "a dead session folder stays: ~a (~a)"
                                        folder (error-text key args)))))
              (dead-session-folders))))

(define (log-script-warning text . args)
  (let ((message (apply format #f text args)))
    (if (defined? 'log-message)
        (log-message message "scm/launch.scm" 0 #:warning)
        (begin (display message (current-error-port)) (newline (current-error-port))))))

;; The program is about to quit: the remote control stops taking requests.
(define (application-will-terminate)
  (when (and (defined? 'stop-http-server) (defined? 'http-server-port) (> (http-server-port) 0))
    (stop-http-server))
  #t)

;; The recent-file list outlives the run in the preferences, most recent
;; first, each path as the file system spells it.
(define-pref-default 'recent-files '())
;; Only a run that launched the documents has a list to keep: a script or a
;; batch run would otherwise empty the stored one.
(define recent-files-restored #f)
(define (restore-recent-files)
  (let ((paths (get-pref 'recent-files)))
    (when (defined? 'set-recent-files)
      (when (and (list? paths) (and-map string? paths))
        (set-recent-files paths))
      (set! recent-files-restored #t))))
(define (remember-recent-files)
  (when (and recent-files-restored (defined? 'recent-files))
    (set-pref 'recent-files (recent-files))))

;; Last call before the program ends: the preferences are written.
(define (on-exit)
  (remember-recent-files)
  (when (defined? 'preferences-file)
    (let ((path (preferences-file)))
      (make-folders (dirname path))
      (save-prefs path)))
  #t)

;; The formats a file can be opened as, (name . extension), in the order the
;; open panel lists them; the movies' sound opens too.
(define (get-format-names-and-extensions)
  (append
   '(("WAV" . "wav") ("AIFF" . "aif") ("AIFF" . "aiff") ("AIFF-C" . "aifc") ("FLAC" . "flac") ("MP3" . "mp3")
     ("Ogg Vorbis" . "ogg") ("Opus" . "opus") ("WavPack" . "wv") ("CAF" . "caf") ("M4A" . "m4a"))
   (movie-format-rows)))

;; The format of a new document, a name of the table above.
(define-pref-default 'default-type "WAV")
(define (get-default-type)
  (let ((type (get-pref 'default-type)))
    (if (and (string? type) (assoc type (get-format-names-and-extensions))) type "WAV")))

;; At launch without files: reopen the last document, else start an empty one.
(define-setting should-open-last-document #f)
(define-setting should-open-untitled-document #t)

(define (about-box-text)
  "An editor for sound files.\n\nPeltrane keeps its preferences and sessions in your per-user folders.")

;; Asks before doing something a file or a link from outside wants: `on-yes`
;; runs only when the user presses `button`.
(define (confirm-with-alert title description button on-yes)
  (show-alert (if (and (defined? 'has-current-window) (has-current-window)) (current-window) (new-window))
              (list button "Cancel")
              (list on-yes (lambda () #f))
              title
              description
              'warning))

;; A variable, not a fixed procedure, so that tests can answer in the user's
;; place (the setter keeps the compiler from fixing its value).
(define ask-to-confirm confirm-with-alert)
(define (set-ask-to-confirm! procedure)
  (set! ask-to-confirm procedure))

(define (describe-effect effect)
  (case (car effect)
    ((gain) (format #f "gain ~a~a dB" (if (negative? (cadr effect)) "" "+") (cadr effect)))
    ((reverse) "reverse")
    ((remove-dc) "remove DC offset")
    (else (format #f "~s" effect))))

(define (describe-effects effects)
  (if (null? effects)
      "no effect"
      (string-join (map describe-effect effects) ", ")))

;; A batch file opened from outside: checked, shown, and installed under its
;; name only when the user agrees. Nothing in it is evaluated.
(define (install-batch path)
  (install-effect-file path 'batch read-batch batches-folder ".pnbatch" "Install Batch?"
                       (lambda (parsed)
                         (format #f "The batch \"~a\" applies ~a, then exports as ~a."
                                 (assq-ref parsed 'name) (describe-effects (assq-ref parsed 'effects))
                                 (string-upcase (symbol->string (car (assq-ref parsed 'format))))))))

(define (install-effect-stack path)
  (install-effect-file path 'effect-stack read-effect-stack effect-stacks-folder ".stack"
                       "Install Effect Stack?"
                       (lambda (parsed)
                         (format #f "The effect stack \"~a\" applies ~a."
                                 (assq-ref parsed 'name) (describe-effects (assq-ref parsed 'effects))))))

(define (install-effect-file path tag reader folder extension title describe)
  (catch #t
    (lambda ()
      (let ((parsed (reader path)))
        (ask-to-confirm title
                        (string-append (describe parsed) "\n\nFrom: " path)
                        "Install"
                        (lambda ()
                          (publish-text (string-append (folder) "/" (assq-ref parsed 'name) extension)
                                        (effect-file-text parsed tag))))))
    (lambda (key . args)
      (log-script-warning "~a not installed: ~a" path (error-text key args))
      (ask-to-confirm "Not Installed" (string-append path ": " (error-text key args)) "OK" (lambda () #f))))
  #t)

;; A link asking to send the logs: nothing leaves the machine unless the user
;; agrees, and then only the program's own sending does it.
(define (handle-sendlogs-url query)
  (if (defined? 'send-logs)
      (ask-to-confirm "Send Logs?"
                      "A link asks Peltrane to send its logs to support. They may name your files."
                      "Send" (lambda () (send-logs)))
      (log-script-warning "a link asked to send the logs; sending logs is not available"))
  #t)

;; A value as the user reads it in a question.
(define (pref-value-text value)
  (cond ((eq? value #t) "on")
        ((eq? value #f) "off")
        ((string? value) (format #f "~s" value))
        (else (format #f "~a" value))))

;; The value of a preference's text in a link, when it is of the preference's
;; kind; else #f (with #t to say the value itself is #f).
(define (parse-pref-text key text)
  (case (pref-kind key)
    ((boolean) (cond ((string=? text "true") '(#t)) ((string=? text "false") '(#f)) (else #f)))
    ((integer) (let ((n (string->number text 10))) (and (exact-integer? n) (list n))))
    ((real) (let ((n (string->number text 10))) (and (real? n) (finite? n) (list (exact->inexact n)))))
    ((string) (list text))
    ((symbol) (and (not (string-null? text)) (list (string->symbol text))))
    (else #f)))

;; A link setting preferences: every key must be a known preference and every
;; value of its kind, else nothing changes; the user agrees to the whole list.
(define (handle-prefs-url query)
  (let ((changes (prefs-url-changes query)))
    (if changes
        (ask-to-confirm "Change Preferences?"
                        (string-append "A link asks to change these preferences:\n"
                                       (string-join (map (lambda (change)
                                                           (format #f "~a: ~a" (car change)
                                                                   (pref-value-text (cdr change))))
                                                         changes)
                                                    "\n"))
                        "Change"
                        (lambda () (for-each (lambda (change) (set-pref (car change) (cdr change))) changes)))
        (log-script-warning "a preferences link was refused: ~s" query)))
  #t)

;; The (key . value) changes of a link's items, or #f when one is not allowed.
(define (prefs-url-changes query)
  (and (list? query)
       (pair? query)
       (let loop ((items query) (changes '()))
         (if (null? items)
             (reverse changes)
             (let* ((item (car items))
                    (key (and (pair? item) (string? (car item)) (string->symbol (car item))))
                    (value (and key (string? (cdr item)) (known-pref? key) (parse-pref-text key (cdr item)))))
               (and value (loop (cdr items) (cons (cons key (car value)) changes))))))))
