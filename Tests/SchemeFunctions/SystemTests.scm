;;; The system procedures that need no window: queries and placeholders,
;;; extended attributes (getfattr and setfattr as the oracles), local time,
;;; thread classes, and opening files and addresses through a stand-in
;;; xdg-open that records its arguments.

(use-modules (srfi srfi-1) (ice-9 ftw) (ice-9 rdelim) (ice-9 regex) (ice-9 textual-ports))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))

(define scratch (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-system-XXXXXX")))
(define (in-scratch name) (string-append scratch "/" name))
(define (log-has? . parts)
  (any (lambda (line) (every (lambda (part) (string-contains line part)) parts)) (captured-log)))
(define (write-text path text) (call-with-output-file path (lambda (port) (display text port))))
(define (read-text path) (call-with-input-file path get-string-all))
;; Waits for a condition that another process brings about; #f after 30 s.
(define (eventually ready?)
  (let loop ((tries 0))
    (cond ((ready?) #t)
          ((> tries 3000) #f)
          (else (usleep 10000) (loop (+ tries 1))))))

(test-begin "system")

(test-group "queries"
  ;; Before start-up fills the table there is nothing to open.
  (test-equal '() (openable-file-extensions))
  (test-set-format-table '(("WAVE" . "wav") ("MP3" . "mp3") ("AIFF" . "aif")))
  (test-equal '("wav" "mp3" "aif") (openable-file-extensions))
  (for-each
   (lambda (case)
     (test-equal (car case) (cadr case) (file-format-for-extension (car case))))
   '(("take.WAV" "WAVE")
     ("/Sounds/take.mp3" "MP3")
     ("wav" #f)                 ; no dot, no extension
     ("/a.wav/take" #f)         ; the dot is in a folder's name
     ("take.ogg" #f)
     (".wav" #f)))
  (test-assert (is-file-type-audio "/x/take.Aif"))
  (test-assert (not (is-file-type-audio "/a.wav/take")))
  (test-equal "/x/y z" (resolve-alias "/x/y z"))
  (test-equal 0.0 (localized-string-to-number "abc"))
  (test-equal 2.5 (localized-string-to-number "2.5"))
  (let ((online (string->number (string-trim-right (tool-output '("getconf" "_NPROCESSORS_ONLN"))))))
    (test-equal online (cpu-count)))
  (let ((a (generate-uuid)) (b (generate-uuid)))
    (test-assert (not (string=? a b)))
    (for-each (lambda (u)
                (test-assert u (string-match "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$" u)))
              (list a b)))
  (test-assert (string? (os-version)))
  (test-assert (positive? (string-length (os-version)))))

(test-group "fixed answers and placeholders"
  (test-equal #f (allow-loading-into-tabs))
  (test-equal 'authorized (recording-authorization-status))
  (test-equal 'standard (microphone-mode))
  (test-equal #f (make-secure-bookmark "/x"))
  (let ((called #f))
    (request-recording-authorization (lambda (answer) (set! called #t)))
    (test-assert (not called)))
  (for-each
   (lambda (case)
     (clear-captured-log)
     (test-equal (cadr case) (caddr case) ((car case)))
     (test-assert (cadr case) (log-has? "placeholder " (cadr case))))
   (list (list (lambda () (run-apple-script "x")) "SCM run_apple_script(const char *)" #f)
         (list (lambda () (run-apple-script-at "x")) "SCM run_apple_script_at(const char *)" #f)
         (list (lambda () (from-xml "<a/>")) "SCM from_xml(const char *, bool)" #f)
         (list (lambda () (from-xml "<a/>" #t)) "SCM from_xml(const char *, bool)" #f)
         (list processor-info "SCM processor_info()" #f)
         (list vm-stat "SCM vm_stat()" #f)
         (list (lambda () (download-file "http://127.0.0.1:1/") ) "SCM download_file(const char *)" #f)))
  (for-each
   (lambda (case)
     (clear-captured-log)
     ((car case))
     (test-assert (cadr case) (log-has? "placeholder " (cadr case))))
   (list (list (lambda () (log-recording-glitches "/x")) "void log_recording_glitches(const char *)")
         (list dump-fds "void dump_fds(const char *)")
         (list (lambda () (dump-fds "x")) "void dump_fds(const char *)")
         (list show-opengl-preferences "void show_opengl_preferences()")
         (list (lambda () (stream-file-async "http://127.0.0.1:1/" (lambda (r) r)))
               "background_task stream_file_async(const char *, SCM)"))))

(test-group "extended attributes"
  (define file (in-scratch "tagged.wav"))
  (write-text file "RIFF")
  (test-equal #f (get-xattr file "never-written"))
  (test-equal #f (get-xattr (in-scratch "missing") "x"))
  (set-xattr file "pn.note" "line one\nline two é")
  (test-equal "line one\nline two é" (get-xattr file "pn.note"))
  ;; getfattr reads what we wrote, under the user. prefix.
  (test-equal "line one\nline two é"
              (string-trim-right
               (tool-output (list "getfattr" "--absolute-names" "--only-values" "-n" "user.pn.note" file)) #\newline))
  ;; What setfattr writes we read back, up to the first NUL.
  (system* "setfattr" "-n" "user.other" "-v" "0x6869006a756e6b" file)
  (test-equal "hi" (get-xattr file "other"))
  (set-xattr (in-scratch "missing") "x" "y")) ; no error

(test-group "local time"
  (define saved (getenv "TZ"))
  (setenv "TZ" "Etc/GMT-1")
  (let ((v (localtime-ok 0)))
    (test-equal 11 (vector-length v))
    (test-equal '(0 0 1 1 0 70 4 0 0) (list-head (vector->list v) 9))
    (test-equal -3600 (vector-ref v 9)))
  (setenv "TZ" "Europe/Paris")
  ;; 2024-07-01 12:00:00 UTC is 14:00 summer time in Paris.
  (let ((v (localtime-ok 1719835200)))
    (test-equal 14 (vector-ref v 2))
    (test-equal 1 (vector-ref v 8))
    (test-equal -7200 (vector-ref v 9))
    (test-equal "CEST" (vector-ref v 10)))
  (setenv "TZ" "America/New_York")
  ;; 2024-01-01 02:00 UTC is the evening before in New York: the day back.
  (let ((v (localtime-ok 1704074400)))
    (test-equal 21 (vector-ref v 2))
    (test-equal 123 (vector-ref v 5))
    (test-equal 18000 (vector-ref v 9))
    (test-equal "EST" (vector-ref v 10)))
  (test-equal 'misc-error (raised-key (lambda () (localtime-ok (expt 2 62)))))
  (test-equal "invalid time: 4611686018427387904" (raised-message (lambda () (localtime-ok (expt 2 62)))))
  (test-equal '(wrong-type-arg "localtime-ok") (let ((r (raised (lambda () (localtime-ok 1.5))))) (list (car r) (cadr r))))
  (test-equal '(out-of-range "localtime-ok")
    (let ((r (raised (lambda () (localtime-ok (expt 2 64)))))) (list (car r) (cadr r))))
  (if saved (setenv "TZ" saved) (unsetenv "TZ")))

(test-group "threads"
  (test-equal (win-current-thread) (call-on-worker win-current-thread))
  (set-win-thread-qos (win-current-thread) 'utility)
  (test-equal 'utility (get-thread-qos))
  (set-win-thread-qos (win-current-thread) 'default)
  (test-equal 'pn-error (raised-key (lambda () (set-win-thread-qos (win-current-thread) 'sideways))))
  (test-equal "set-win-thread-qos" (cadr (raised (lambda () (set-win-thread-qos (win-current-thread) 'sideways))))))

(test-group "opening files and addresses"
  (define bin (in-scratch "bin"))
  (define record (in-scratch "opened"))
  (define saved-path (getenv "PATH"))
  (mkdir bin)
  ;; The stand-in writes its argument count and each argument on a line.
  (write-text (string-append bin "/xdg-open")
              (string-append "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" record ".part'\n"
                             "mv '" record ".part' '" record "'\n"
                             "case \"$1\" in *fail*) exit 3;; esac\n"))
  (chmod (string-append bin "/xdg-open") #o755)
  (setenv "PATH" (string-append bin ":" saved-path))
  (for-each
   (lambda (case)
     (when (file-exists? record) (delete-file record))
     ((car case) (cadr case))
     (test-assert (cadr case) (eventually (lambda () (file-exists? record))))
     (test-equal (cadr case) (string-append "1\n" (caddr case) "\n") (read-text record)))
   (list (list sys-open-file "/tmp/a b/it's \"quoted\".wav" "/tmp/a b/it's \"quoted\".wav")
         (list sys-open-url "file:///tmp/x y" "/tmp/x y")
         (list sys-open-url "https://example.com/?a=1&b=2" "https://example.com/?a=1&b=2")
         (list sys-open-url "FILE:///kept" "FILE:///kept")
         (list browse-dir "/tmp/a folder;rm -rf x" "/tmp/a folder;rm -rf x")))
  ;; Failures go to standard output, never to the script.
  (let* ((out (in-scratch "stdout"))
         (port (open-output-file out))
         (saved (dup 1)))
    (force-output (current-output-port))
    (dup2 (fileno port) 1)
    (when (file-exists? record) (delete-file record))
    (sys-open-file "/tmp/fail me")
    (eventually (lambda () (string-contains (read-text out) "status 3")))
    (setenv "PATH" (in-scratch "nowhere"))
    (sys-open-url "http://x/")
    (dup2 saved 1)
    (close-port port)
    (setenv "PATH" saved-path)
    (let ((text (read-text out)))
      (test-assert text (string-contains text "sys_open_file, ShellExecuteA(/tmp/fail me) failed with:\n"))
      (test-assert text (string-contains text "xdg-open exited with status 3\n"))
      (test-assert text (string-contains text "sys_open_url, ShellExecuteA(http://x/) failed with:\n"))
      (test-assert text (string-contains text "No such file or directory")))))

(system* "rm" "-rf" scratch)
(test-end "system")
