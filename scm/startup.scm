;;; What the program's start-up options call.

;; The procedures the smoke test expects: what the program calls at start and
;; end, and the preferences' interface every script uses.
(define smoke-test-procedures
  '(call-with-handler get-pref set-pref define-pref-default save-prefs load-prefs on-launch on-exit
    get-format-names-and-extensions should-open-last-document should-open-untitled-document
    get-default-type run-batch-script about-box-text application-will-terminate))

(define (smoke-check ok? what . args)
  (unless ok?
    (apply error (string-append "smoke-test: " what) args)))

;; "--smoke-test": checks the scripts' module, the preferences, the format
;; table and, where the program's procedures are at hand, an edit and an
;; export read back. Raises at the first failed check.
(define (smoke-test)
  (for-each (lambda (name) (smoke-check (defined? name) "not defined:" name))
            smoke-test-procedures)
  (smoke-test-program-files)
  (smoke-test-preferences)
  (smoke-test-format-table)
  (when (and (defined? 'wave-generator-effect) (defined? 'sound-effect-export-sound))
    (smoke-test-edit-and-export))
  #t)

(define (smoke-test-preferences)
  (let ((key 'smoke-test-value))
    (define-pref-default key 1)
    (smoke-check (eqv? 1 (get-pref key)) "a preference does not read its default")
    (set-pref key 2)
    (smoke-check (eqv? 2 (get-pref key)) "a preference does not keep its value")
    (hashq-remove! %prefs key)
    (hashq-remove! %pref-defaults key)))

(define (smoke-test-format-table)
  (let ((table (get-format-names-and-extensions)))
    (smoke-check (and (list? table) (pair? table)) "the format table is empty")
    (for-each (lambda (row)
                (smoke-check (and (pair? row) (string? (car row)) (string? (cdr row))
                                  (not (string-null? (cdr row))))
                             "a malformed format row:" row))
              table)
    (smoke-check (assoc (get-default-type) table) "the default type is in no row:" (get-default-type))))

;; What the program loads by name from its own folder: the remote control's
;; page, the toolbar's and the canvas's pictures (each at both scales).
(define smoke-test-icons
  '("bug" "dragHandle" "fade-in" "fade-out" "fast-forward" "find" "grabDark" "grabLight" "info" "loop"
    "normalize" "peltrane" "play" "record-paused" "record-red" "redo" "rewind" "script" "stop" "undo"
    "video" "video-edit" "zoom-in" "zoom-out" "zoom-vertical"))

(define (smoke-test-program-files)
  (when (defined? 'resources-path)
    (for-each (lambda (part)
                (let ((path (string-append (resources-path) "/" part)))
                  (smoke-check (and (file-exists? path) (access? path R_OK)) "missing from the program's folder:" path)))
              (append '("www/index.html" "www/remote.js" "www/remote.css" "img/dropMsgWin.png" "img/dropMsgWin@2x.png")
                      (append-map (lambda (icon)
                                    (list (string-append "img/Icons/" icon ".png")
                                          (string-append "img/Icons/" icon "@2x.png")))
                                  smoke-test-icons)))))

;; A quarter-amplitude tone doubled in gain, written as a WAV file and read
;; back: its frames and its peak must be those of the edit.
(define (smoke-test-edit-and-export)
  (let* ((folder (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/peltrane-smoke-XXXXXX")))
         (path (string-append folder "/tone.wav"))
         (frames 4410))
    (dynamic-wind
      (lambda () #f)
      (lambda ()
        (let* ((tone (wave-generator-effect 44100.0 1 frames
                                            (make-wave-generator-params 'sine 441.0 441.0 0.25 #f) #f))
               (louder (amplify-effect tone 2.0))
               (failure (sound-effect-export-sound louder path '(wave (bit-depth . 16)))))
          (smoke-check (not failure) "the export failed:" failure)
          (let* ((back (load-file-effect path #t))
                 ;; The first channel's (minimum maximum ...), once the file is read.
                 (peak (begin (sound-effect-finish-processing back)
                              (cadr (car (analyze back))))))
            (smoke-check (= frames (sound-effect-frame-count back 0)) "the exported file has another length")
            (smoke-check (< 0.49 peak 0.51) "the exported file has another level:" peak))))
      (lambda ()
        (false-if-exception (delete-file path))
        (false-if-exception (rmdir folder))))))

;; "--run-batch NAME FILE ...": applies the batch NAME (a path to a batch
;; file, or the name of an installed one) to every file, writing each result
;; beside its input. True when every file was done; each failure is written
;; to the error port, and a missing input does not stop the others.
(define (run-batch-script name files)
  (let ((path (batch-path-for name)))
    (cond
     ((not (and path (file-exists? path)))
      (batch-report "no such batch: ~a" name)
      #f)
     ((null? files)
      (batch-report "no files given to the batch ~a" name)
      #f)
     (else
      (let ((batch (read-batch path)))
        (let loop ((files files) (ok #t))
          (if (null? files)
              ok
              (let ((failure (apply-batch-to-file batch (car files))))
                (when failure (batch-report "~a" failure))
                (loop (cdr files) (and ok (not failure)))))))))))

(define (batch-report text . args)
  (let ((port (current-error-port)))
    (display "run-batch: " port)
    (display (apply format #f text args) port)
    (newline port)
    (force-output port)))
