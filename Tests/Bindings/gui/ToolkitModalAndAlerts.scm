;;; Modal runs and alerts as the scripts use them: a modal window ended by a
;;; later call, alerts answered as a person would answer them, and actions
;;; that raise. Runs in the program's main loop.

(use-modules (srfi srfi-1))
(load (string-append (dirname (current-filename)) "/../../SchemeFunctions/support/raised.scm"))

(test-begin "toolkit-modal-and-alerts")

(test-group "a modal run ended by a later call"
  (let ((m (create-window "Modal run" #f #f #t #t #f (lambda (message) #t) #f)))
    (call-later 100 (lambda () (window-end-modal m)))
    (test-equal #t (window-run-modal m))
    (test-assert (pump-until (lambda () (window-is-null-window m))))))

(test-group "alerts call the clicked action"
  (let ((seen '()))
    (define (note! x) (set! seen (cons x seen)))
    (answer-alert 1 #f)
    (show-alert (new-window) '("Keep" "Discard") (list (lambda () (note! 'keep)) (lambda () (note! 'discard)))
                "Unsaved changes" "Keep them?")
    (test-equal '(discard) seen)
    (for-each
     (lambda (tick)
       (set! seen '())
       (answer-alert 0 tick)
       (show-alert-ext (new-window) '("Replace" "Cancel")
                       (list (lambda (ticked) (note! (list 'replace ticked))) (lambda (ticked) (note! 'cancel)))
                       "Replace?" "It exists" "Don't ask again" 'info)
       (test-equal (format #f "ticked ~a" tick) (list (list 'replace tick)) seen))
     '(#t #f))
    (test-equal #f (alert-shown?))))

(test-group "a plain action's error is the handler's to report, an extended one's the caller's"
  (for-each
   (lambda (case)
     (let ((outcome (car case)) (logged (cadr case)) (show (caddr case)))
       (clear-captured-log)
       (answer-alert 0 #t)
       (test-equal outcome (raised-message show))
       (test-equal #f (alert-shown?))
       (test-equal logged (and (any (lambda (line) (string-contains line "boom")) (captured-log)) #t))))
   (list (list "boom #t" #f
               (lambda () (show-alert-ext (new-window) '("Go") (list (lambda (ticked) (error "boom" ticked)))
                                          "Go?" "" "Box")))
         (list #f #t (lambda () (show-alert (new-window) '("Go") (list (lambda () (error "boom"))) "Go?"))))))

(test-group "fixed results"
  (test-equal #t (is-not-compiling))
  (let ((calls 0))
    (test-assert (unspecified? (add-autorelease-pool (lambda () (set! calls (+ calls 1)) 5))))
    (test-equal 1 calls)))

(test-end "toolkit-modal-and-alerts")
