;;; The document shell's and the system's procedures in the program's module:
;;; overloads, numbers that name no document, fixed answers and placeholders,
;;; null objects refused, the borrowed status bar, file panels answered
;;; through the X server, a download from Python's own HTTP server, the update
;;; interval, local time on both sides of the date line and the scrubbing mode.
;;; Runs in the program's main loop.

(use-modules (srfi srfi-1) (ice-9 popen) (ice-9 rdelim) (ice-9 regex) (ice-9 textual-ports))
(load (string-append (dirname (current-filename)) "/../../SchemeFunctions/support/raised.scm"))
(define (no-method name) (string-append "No matching method for generic function `" name "'"))
(define scratch (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-platform-XXXXXX")))
(define (in-scratch name) (string-append scratch "/" name))
(define (read-text path) (if (file-exists? path) (call-with-input-file path get-string-all) ""))
(define (ignore . args) #f)
(define (log-count text)
  (count (lambda (line) (string-contains line text)) (captured-log)))

(test-begin "document-and-platform")

(test-group "overloads"
  (for-each
   (lambda (case)
     (test-equal (car case) (cadr case) (raised-message (caddr case))))
   `(("open-document" ,(no-method "open_document") ,(lambda () (open-document 3)))
     ("from-xml" ,(no-method "from_xml") ,(lambda () (from-xml 3)))
     ("dump-fds" ,(no-method "dump_fds") ,(lambda () (dump-fds 'x)))
     ("download-file-async" ,(no-method "download_file_async") ,(lambda () (download-file-async 1 2)))))
  (for-each
   (lambda (thunk) (test-equal 'wrong-number-of-args (raised-key thunk)))
   (list (lambda () (open-document "a" "b"))
         (lambda () (from-xml "a" #t 1))
         (lambda () (download-file-async "a" "b" ignore 1)))))

(test-group "numbers that name no document"
  (test-equal '() (documents))
  (test-equal 0 (duplicate-document))
  (test-equal "" (document-name 999))
  (test-equal #f (document-file 999))
  (test-equal #f (document-family-name 999))
  (test-equal #f (can-save-document 999)))

(test-group "fixed answers"
  (for-each
   (lambda (case)
     (clear-captured-log)
     (test-equal (car case) (cadr case) ((caddr case)))
     (test-equal (car case) 0 (log-count "placeholder ")))
   `(("allow-loading-into-tabs" #f ,allow-loading-into-tabs)
     ("recording-authorization-status" authorized ,recording-authorization-status)
     ("microphone-mode" standard ,microphone-mode)
     ("can-check-for-update" #t ,can-check-for-update)
     ("resolve-alias" "/a b/c.wav" ,(lambda () (resolve-alias "/a b/c.wav")))
     ("make-secure-bookmark" #f ,(lambda () (make-secure-bookmark "/x")))
     ("close-all-tabs" #t ,(lambda () (unspecified? (close-all-tabs 1))))
     ("close-all-documents" #t ,(lambda () (unspecified? (close-all-documents))))
     ("set-document-type-name" #t ,(lambda () (unspecified? (set-document-type-name 1 "WAVE"))))
     ("request-recording-authorization" #t ,(lambda () (unspecified? (request-recording-authorization error))))
     ("show-microphone-modes-settings" #t ,(lambda () (unspecified? (show-microphone-modes-settings))))
     ("start-accessing-bookmark" #t ,(lambda () (unspecified? (start-accessing-bookmark "/x"))))
     ("stop-accessing-bookmark" #t ,(lambda () (unspecified? (stop-accessing-bookmark "/x")))))))

(test-group "placeholders log their native signature once"
  (for-each
   (lambda (case)
     (clear-captured-log)
     (test-equal (car case) (cadr case) ((caddr case)))
     (test-equal (car case) 1 (log-count "placeholder "))
     (test-equal (car case) 1 (log-count (string-append "placeholder " (car case)))))
   `(("SCM run_apple_script_at(const char *)" #f ,(lambda () (run-apple-script-at "x")))
     ("SCM run_apple_script(const char *)" #f ,(lambda () (run-apple-script "x")))
     ("SCM from_xml(const char *, bool)" #f ,(lambda () (from-xml "<a/>")))
     ("SCM from_xml(const char *, bool)" #f ,(lambda () (from-xml "<a/>" #t)))
     ("SCM processor_info()" #f ,processor-info)
     ("SCM vm_stat()" #f ,vm-stat)
     ("SCM download_file(const char *)" #f ,(lambda () (download-file "http://127.0.0.1:1/")))
     ("SCM update_check_feed_url()" "" ,update-check-feed-url)
     ("void set_update_check_feed_url(const char *)" #t
      ,(lambda () (unspecified? (set-update-check-feed-url "http://127.0.0.1:1/feed"))))
     ("void log_recording_glitches(const char *)" #t ,(lambda () (unspecified? (log-recording-glitches "/x"))))
     ("void dump_fds(const char *)" #t ,(lambda () (unspecified? (dump-fds))))
     ("void dump_fds(const char *)" #t ,(lambda () (unspecified? (dump-fds "x"))))
     ("void show_opengl_preferences()" #t ,(lambda () (unspecified? (show-opengl-preferences))))
     ;; The empty task: cancelling it does nothing.
     ("background_task stream_file_async(const char *, SCM)" #t
      ,(lambda ()
         (background-task-cancel-task (stream-file-async "http://127.0.0.1:1/" ignore))
         #t)))))

(test-group "null objects are refused before anything runs"
  (for-each
   (lambda (case)
     (test-equal (car case) "invalid null reference for argument 1 of type 'window'"
       (raised-message (cadr case))))
   `(("run-save-panel" ,(lambda () (run-save-panel '() "/tmp" "a" "wav" error)))
     ("run-save-panel-ext-win" ,(lambda () (run-save-panel-ext-win '() "/tmp" "a" '(("Wave" . "wav")) 0 error)))
     ("run-open-panel" ,(lambda () (run-open-panel '() "/tmp" "" "wav" error)))
     ("run-open-dir-panel" ,(lambda () (run-open-dir-panel '() "/tmp" error)))
     ("run-open-files-or-dir-panel" ,(lambda () (run-open-files-or-dir-panel '() "/tmp" error)))))
  (test-equal "invalid null reference for argument 1 of type 'std::string const &'"
    (raised-message (lambda () (PresentError '() #f)))))

(define w (create-window "Document and platform" #t #t #t #f #f (lambda (message) #t) #f))
(window-set-content-size w (make-size 400 200))
(window-make-key-and-order-front w)
(define content (window-content-view w))

(test-group "the status bar is borrowed"
  (use-as-status-bar content)
  (test-assert (string-match "^#<swig-pointer view \\* [0-9a-f]+>$" (format #f "~a" (status-bar-view))))
  (delete-view (status-bar-view))
  (test-assert (view-same-view (status-bar-view) content))
  (test-assert (not (null? (view-wx (status-bar-view)))))
  (let ((label (add-label (status-bar-view) "Ready" (make-rect 10 10 100 20) #f)))
    (test-assert (view-same-view (view-parent-view label) content))))

;; Answers the next "Select Files" panel with keys once it is up, while
;; `call` runs it; what the callback received, oldest first.
(define (answered-panel keys call)
  (let ((answers '()))
    (type-into-window "Select Files" keys)
    (with-modal-guard (lambda () (call (lambda (answer) (set! answers (cons answer answers))))))
    (test-assert "the keys reached the panel" (typist-done))
    (reverse answers)))

(test-group "file panels answered through the X server"
  (test-assert (pump-until (lambda () (window-is-visible w))))
  (test-equal "accepted" (list (in-scratch "take.wav"))
    (answered-panel '("Return") (lambda (record) (run-save-panel w scratch "take.wav" "wav" record))))
  (test-equal "cancelled" '(#f)
    (answered-panel '("Escape") (lambda (record) (run-save-panel w scratch "take.wav" "wav" record))))
  (test-equal "the index comes back unchanged" (list (cons (in-scratch "mix.aif") 2))
    (answered-panel '("Return")
                    (lambda (record)
                      (run-save-panel-ext-win w scratch "mix.aif" '(("Wave" . "wav") ("AIFF" . "aif") ("All" . "*"))
                                              2 record)))))

(test-group "a download from Python's HTTP server"
  (define www (in-scratch "www"))
  (define served (in-scratch "server.out"))
  (mkdir www)
  ;; Big enough to arrive in several pieces, and to be still arriving when it is cancelled.
  (call-with-output-file (string-append www "/take.bin")
    (lambda (port) (display (make-string (* 4 1024 1024) #\a) port)))
  (truncate-file (open-output-file (string-append www "/huge.bin")) (* 2 1024 1024 1024))
  (let* ((server (start-tool (list "timeout" "300" "python3" "-u" "-m" "http.server" "0" "--bind" "127.0.0.1"
                                   "--directory" www)
                             served))
         (port-line (lambda () (string-match "Serving HTTP on 127.0.0.1 port ([0-9]+)" (read-text served)))))
    (test-assert (pump-until port-line))
    (let* ((url (lambda (name) (string-append "http://127.0.0.1:" (match:substring (port-line) 1) "/" name)))
           (dest (in-scratch "take.bin"))
           (replies '())
           (final? (lambda (reply) (not (assq 'prog reply)))))
      (download-file-async (url "take.bin") dest (lambda (reply) (set! replies (cons reply replies))))
      (test-assert (pump-until (lambda () (any final? replies))))
      (let ((in-order (reverse replies)))
        (test-assert (every (lambda (r) (equal? '(prog) (map car r))) (drop-right in-order 1)))
        (test-equal `((dest . ,dest) (code . 200)) (last in-order)))
      (test-equal (* 4 1024 1024) (stat:size (stat dest)))
      ;; Cancelled while data arrive: no reply after the cancel, nothing at the destination.
      (set! replies '())
      (let* ((huge (in-scratch "huge.bin"))
             (task (download-file-async (url "huge.bin") huge (lambda (reply) (set! replies (cons reply replies))))))
        (test-assert (pump-until (lambda () (pair? replies))))
        (background-task-cancel-task task)
        (let ((seen (length replies)) (waited #f))
          (call-later 500 (lambda () (set! waited #t)))
          (pump-until (lambda () waited))
          (test-equal seen (length replies)))
        (test-assert (every (lambda (r) (assq 'prog r)) replies))
        (test-assert (not (file-exists? huge)))))
    (end-tool server)))

(test-group "update interval"
  (let ((before (update-check-interval)))
    (set-update-check-interval 0)
    (test-equal 0 (update-check-interval))
    (set-update-check-interval 3600)
    (test-equal 3600 (update-check-interval))
    (set-update-check-interval before)))

(test-group "local time on both sides of the date line"
  (define saved (getenv "TZ"))
  ;; date(1) is the oracle of the day and the offset (east, as +HHMM; the
  ;; vector counts seconds west). 31622400 is the second day of 1971 in UTC.
  (define (date-says)
    (let* ((pipe (open-pipe* OPEN_READ "date" "-d" "@31622400" "+%-d %z"))
           (m (string-match "^([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$" (read-line pipe))))
      (close-pipe pipe)
      (list (string->number (match:substring m 1))
            (* (if (string=? (match:substring m 2) "+") -1 1)
               (+ (* 3600 (string->number (match:substring m 3))) (* 60 (string->number (match:substring m 4))))))))
  (for-each
   (lambda (zone)
     (setenv "TZ" zone)
     (let ((v (localtime-ok 31622400)))
       (test-equal zone 11 (vector-length v))
       (test-equal zone 71 (vector-ref v 5))
       (test-equal zone (date-says) (list (vector-ref v 3) (vector-ref v 9)))))
   '("Pacific/Kiritimati" "Pacific/Pago_Pago" "UTC"))
  (if saved (setenv "TZ" saved) (unsetenv "TZ")))

(test-group "scrubbing mode"
  (for-each
   (lambda (case)
     (set-scrubbing-mode (car case))
     (test-equal (symbol->string (car case)) (cadr case) (scrubbing-mode)))
   '((velocity "velocity") (sideways "velocity") (repeat "repeat") (Tape "repeat") (tape "tape")))
  (test-equal 'wrong-type-arg (raised-key (lambda () (set-scrubbing-mode "tape"))))
  (test-equal "tape" (scrubbing-mode)))

(window-close-win w)
(system* "rm" "-rf" scratch)
(test-end "document-and-platform")
