;;; The remote control: a phone or browser on the network asks to control the
;;; program, runs one of five commands, and follows the document's state.

(use-modules (srfi srfi-1))

;; Devices the user allowed for good, each as (digest name seconds): the
;; digest of the token the program handed the device when it was let in
;; (a new one at each visit), the name the device gave, and when it was first
;; allowed. The token itself is not kept, and the id a device chooses counts
;; for nothing: anybody can send it.
(define-pref-default 'remote-trusted-clients '())

(define (remote-device-entry? entry)
  (and (list? entry) (= (length entry) 3)
       (string? (car entry)) (= (string-length (car entry)) 64)
       (string? (cadr entry)) (real? (caddr entry))))

;; Entries of any other form (digests of ids, kept before) let nobody in.
(define (remote-allowed-devices)
  (let ((stored (get-pref 'remote-trusted-clients)))
    (if (list? stored) (filter remote-device-entry? stored) '())))

(define (remote-allowed-device digest)
  (and (string? digest) (not (string-null? digest))
       (find (lambda (entry) (string=? (car entry) digest)) (remote-allowed-devices))))

;; Written at once: a device forgotten must stay forgotten after a crash.
(define (set-remote-allowed-devices! devices)
  (set-pref 'remote-trusted-clients devices)
  (when (defined? 'save-preferences-now)
    (save-preferences-now)))

;; The digests of devices forgotten in this run: a session such a device
;; still has runs no more commands (asked through remote-client-forgotten?).
(define remote-forgotten-digests '())

;; Forgets the device of that digest; true when it was allowed.
(define (remote-forget-device digest)
  (and (remote-allowed-device digest)
       (begin
         (set! remote-forgotten-digests (cons digest remote-forgotten-digests))
         (set-remote-allowed-devices!
          (remove (lambda (entry) (string=? (car entry) digest)) (remote-allowed-devices)))
         #t)))

;; Asked before each command of a remote session, with the digest of the
;; token the session was let in with.
(define (remote-client-forgotten? digest)
  (and (member digest remote-forgotten-digests) #t))

;; Called for every "/auth": a device that presents the token it was given
;; when the user allowed it for good is let in, and its entry follows the
;; token handed over now; any other client is let in only when the user says
;; so now. An empty id is a temporary one, asked about every time and never
;; remembered.
(define* (remote-auth-client id name #:optional (presented "") (issued ""))
  (let* ((lasting (and (string? id) (not (string-null? id))))
         (known (and lasting (remote-allowed-device presented)))
         (renewable (and lasting (string? issued) (= (string-length issued) 64))))
    (if known
        (begin
          (when renewable
            (set-remote-allowed-devices!
             (map (lambda (entry) (if (eq? entry known) (cons issued (cdr entry)) entry))
                  (remote-allowed-devices))))
          #t)
        (let ((accepted #f))
          (ask-to-confirm "Allow Remote Control?"
                          (remote-question-text name)
                          "Allow"
                          (lambda () (set! accepted #t)))
          (when (and accepted renewable)
            (set-remote-allowed-devices!
             (cons (list issued (remote-claimed-name name) (current-time)) (remote-allowed-devices))))
          accepted))))

;; Control characters, and the marks that reorder text on screen, which
;; could make the name read as part of the question.
(define (remote-name-control? c)
  (let ((n (char->integer c)))
    (or (< n 32) (= n 127) (<= #x202A n #x202E) (<= #x2066 n #x2069) (= n #x200F) (= n #x200E))))

;; The name is whatever the device says it is: shown as its claim, on one
;; line, without control characters and cut to a length a dialog can hold.
(define (remote-claimed-name name)
  (let* ((text (if (string? name) name ""))
         (clean (string-map (lambda (c) (if (remote-name-control? c) #\space c)) text))
         (short (if (> (string-length clean) 60)
                    (string-append (substring clean 0 60) "…")
                    clean)))
    (string-trim-both short)))

(define (remote-question-text name)
  (format #f "A device on the network that calls itself \"~a\" asks to control Peltrane.\n\nAllow it only if it is your own device and you have just opened the remote page on it."
          (remote-claimed-name name)))

;; The Remote Control entry: starts the server when it is off, then shows
;; the address a phone on the same network opens, with a way to stop it.
(define (remote-control-available?) (defined? 'run-http-server))

(define (remote-control-address)
  (let ((address (http-server-address)))
    ;; Without a network address only this computer can reach it.
    (if (string-prefix? "http://:" address)
        (string-append "http://127.0.0.1:" (number->string (http-server-port)))
        address)))

(define (stop-remote-control)
  (stop-http-server))

(define (remote-alert-owner)
  (if (and (defined? 'has-current-window) (has-current-window)) (current-window) (new-window)))

(define (show-remote-control)
  (let ((started (or (> (http-server-port) 0)
                     (catch #t
                       (lambda () (run-http-server) (remote-push-state) #t)
                       (lambda (key . args)
                         (show-alert (remote-alert-owner) '("OK") (list (lambda () #f)) "Remote Control"
                                     (string-append "Remote control could not start: " (error-text key args))
                                     'critical)
                         #f)))))
    (when started
      (show-alert (remote-alert-owner)
                  '("OK" "Stop Remote Control")
                  (list (lambda () #f) stop-remote-control)
                  "Remote Control"
                  (string-append "Remote control is on. On a phone or computer on the same network, open\n\n"
                                 (remote-control-address)
                                 "\n\nPeltrane asks you before a new device may control it.")
                  'info))))

(define (remote-control-menu-item)
  `(item #:name "Remote Control..."
         #:fun ,show-remote-control
         #:val ,(lambda () (if (remote-control-available?) '() '(disabled)))))

;; The document the commands act on: the one made current last.
(define remote-document-number 0)

(define (remote-document)
  (and (> remote-document-number 0)
       (or (not (defined? 'documents)) (memv remote-document-number (documents)))
       remote-document-number))

(define (remote-move-start)
  (let ((document (remote-document)))
    (when document (set-cursor-position document 0))
    (remote-push-state)))

(define (remote-move-end)
  (let ((document (remote-document)))
    (when document
      (set-cursor-position document (sound-effect-max-frame-count (current-effect document))))
    (remote-push-state)))

(define (remote-play-pause)
  (let ((document (remote-document)))
    (when document
      (if (is-playing document)
          (stop-playing document)
          (start-playing document #f)))
    (remote-push-state)))

(define (remote-record)
  (let ((document (remote-document)))
    (when document
      (if (is-recording document)
          (stop-recording document)
          (start-document-recording document)))
    (remote-push-state)))

;; A marker at the cursor, as one edit the user can undo.
(define (remote-place-marker)
  (let ((document (remote-document)))
    (when document
      (let ((node (current-effect document)))
        (apply-edit document "Add Marker"
                    (sound-effect-add-markers node
                                              (list (cons (cursor-position document)
                                                          (sound-effect-new-marker-name node)))))))
    (remote-push-state)))

;; What a remote client shows: the document's name, the cursor in seconds,
;; and whether it plays or records.
(define (remote-state)
  (let ((document (remote-document)))
    (if document
        (let ((rate (sound-effect-frame-rate (current-effect document))))
          `((document . ,(document-name document))
            (position . ,(if (> rate 0) (exact->inexact (/ (cursor-position document) rate)) 0.0))
            (playing . ,(and (is-playing document) #t))
            (recording . ,(and (is-recording document) #t))))
        '((document . "") (position . 0.0) (playing . #f) (recording . #f)))))

(define (remote-push-state)
  (when (defined? 'push-app-state)
    (push-app-state (remote-state))))

;; The module the program calls into, for the wrapping below.
(define remote-scripts-module (current-module))

;; The program's notices of a new current document, a moved cursor and the
;; player starting or stopping each push the state too: whatever the scripts
;; do on those notices runs first, unchanged.
(define remote-state-notices
  '(current-document-changed document-closed cursor-position-changed player-started player-stopped))

;; The wrappers made so far, so that a second install wraps nothing twice. Not
;; a procedure property: the first property asked of a compiled procedure
;; loads the interpreter's debugging modules and reads the procedure's debug
;; information, some 20-40 ms of the start.
(define remote-push-wrappers (make-weak-key-hash-table))

(define (install-remote-state-pushes)
  (for-each
   (lambda (name)
     (let ((previous (and (module-defined? remote-scripts-module name)
                          (module-ref remote-scripts-module name))))
       (unless (and (procedure? previous) (hashq-ref remote-push-wrappers previous))
         (let ((wrapped (lambda args
                          (let ((result (if (procedure? previous) (apply previous args) #t)))
                            ;; A client that cannot be told must not fail the notice.
                            (catch #t
                              (lambda () (remote-note name args))
                              (lambda (key . rest)
                                (log-script-warning "remote state not pushed: ~a" (error-text key rest))))
                            result))))
           (hashq-set! remote-push-wrappers wrapped #t)
           (module-define! remote-scripts-module name wrapped)))))
   remote-state-notices))

(define (remote-note name args)
  (case name
    ((current-document-changed)
     (set! remote-document-number (if (and (pair? args) (exact-integer? (car args))) (car args) 0)))
    ((document-closed)
     (when (and (pair? args) (eqv? (car args) remote-document-number))
       (set! remote-document-number 0))))
  (remote-push-state))
