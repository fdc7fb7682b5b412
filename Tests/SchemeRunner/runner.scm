;;; The SRFI-64 runner of the Scheme tests: every failure is printed with its
;;; place and its expected and actual values.

(use-modules (srfi srfi-64) (ice-9 format))

(define %pn-passes 0)
(define %pn-failures 0)

(define (pn-test-passes) %pn-passes)
(define (pn-test-failures) %pn-failures)

(define (pn-report-failure runner kind)
  (let* ((alist (test-result-alist runner))
         (get (lambda (key) (assq key alist))))
    (format #t "~a: ~a~a\n"
            (if (eq? kind 'xpass) "UNEXPECTED PASS" "FAIL")
            (string-join (test-runner-group-path runner) " / ")
            (let ((name (test-runner-test-name runner)))
              (if (and name (not (string-null? name))) (string-append " / " name) "")))
    (let ((file (get 'source-file)) (line (get 'source-line)))
      (when file
        (format #t "  at ~a:~a\n" (cdr file) (if line (cdr line) "?"))))
    (let ((form (get 'source-form)))
      (when form (format #t "  test: ~s\n" (cdr form))))
    (let ((expected (get 'expected-value)))
      (when expected (format #t "  expected: ~s\n" (cdr expected))))
    (let ((actual (get 'actual-value)))
      (when actual (format #t "  actual:   ~s\n" (cdr actual))))
    (let ((error (get 'actual-error)))
      (when error (format #t "  error:    ~s\n" (cdr error))))))

(define (pn-test-runner)
  (let ((runner (test-runner-null)))
    (test-runner-on-test-end! runner
      (lambda (r)
        (let ((kind (test-result-kind r)))
          (case kind
            ((pass xfail) (set! %pn-passes (+ 1 %pn-passes)))
            ((skip)
             (format #t "SKIPPED: ~a\n"
                     (string-join (append (test-runner-group-path r)
                                          (let ((name (test-runner-test-name r)))
                                            (if (and name (not (string-null? name))) (list name) '())))
                                  " / ")))
            (else
             (set! %pn-failures (+ 1 %pn-failures))
             (pn-report-failure r kind))))))
    (test-runner-on-bad-count! runner
      (lambda (r count expected)
        (set! %pn-failures (+ 1 %pn-failures))
        (format #t "FAIL: ~a tests ran where ~a were expected\n" count expected)))
    (test-runner-on-bad-end-name! runner
      (lambda (r begin-name end-name)
        (set! %pn-failures (+ 1 %pn-failures))
        (format #t "FAIL: test-end ~s does not close test-begin ~s\n" end-name begin-name)))
    runner))

(test-runner-factory pn-test-runner)
