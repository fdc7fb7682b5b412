;;; Loaded into the running program by the Gain dialog test: once the tone is
;;; open and read, it selects a range, opens the Gain dialog twice (the test
;;; cancels the first and types into the second) and exports what each step
;;; left, for the test to compare with sox. The folder for the files comes
;;; from the environment; "step" files tell the test how far it got.

(define gain-test-folder (getenv "PN_GAIN_TEST_FOLDER"))
(define (gain-test-file name) (string-append gain-test-folder "/" name))

(define (gain-test-step name)
  (call-with-output-file (gain-test-file (string-append name ".step"))
    (lambda (port) (display name port))))

(define (gain-test-export name)
  (let ((failure (sound-effect-export-sound (current-effect 0) (gain-test-file name) '(wave (bit-depth . 16)))))
    (when failure (error "export failed" failure))))

(define gain-test-range '(((11025 . 33075)) ((11025 . 33075))))

(define (gain-test-run)
  (set-selection 0 (deserialize-selection gain-test-range))
  (let ((before (current-effect 0)))
    (gain-test-step "first-dialog")
    (run-effect-entry (effect-entry-by-id 'gain))
    (call-with-output-file (gain-test-file "cancelled.txt")
      (lambda (port) (write (sound-effect-same-effect before (current-effect 0)) port)))
    (gain-test-step "second-dialog")
    (run-effect-entry (effect-entry-by-id 'gain))
    (gain-test-export "gained.wav")
    (gain-test-step "gained")
    ;; The test looks at the louder range before it is undone.
    (gain-test-when-file "undo.go"
      (lambda ()
        (undo 0)
        (gain-test-export "undone.wav")
        (mark-document-dirty 0 #f)
        (gain-test-step "done")
        (quit-application)))))

;; Calls `then` from the main loop once the test has made file `name`.
(define (gain-test-when-file name then)
  (let ((deadline (+ (time-since-launch) 120.0)))
    (let wait ()
      (cond ((file-exists? (gain-test-file name)) (then))
            ((< (time-since-launch) deadline) (delayed-call wait))
            (else (gain-test-step "no-go") (quit-application))))))

;; Waits on the main loop for the document and its first processing.
(define (gain-test-wait deadline)
  (let ((ready (false-if-exception (sound-effect-tree-processed (current-effect 0)))))
    (cond (ready (gain-test-run))
          ((< (time-since-launch) deadline) (delayed-call (lambda () (gain-test-wait deadline))))
          (else (gain-test-step "no-document") (quit-application)))))

(delayed-call (lambda () (gain-test-wait (+ (time-since-launch) 120.0))))
