;;; Preferences kept by the scripts, read and written from native code, and
;;; native observers told of changes through pref-has-changed.

(use-modules (srfi srfi-1))

(define (error-of thunk)
  (catch #t
    (lambda () (thunk) 'no-error)
    (lambda (key . rest) key)))

(define (logged? text)
  (any (lambda (line) (string-contains line text)) (captured-log)))

(test-begin "preferences")

(test-group "a value set through set-pref reads back through PN::GetPref"
  (set-pref 'gain 0.25)
  (test-equal 0.25 (native-get-pref 'double 'gain))
  (set-pref 'loop #t)
  (test-equal #t (native-get-pref 'bool 'loop))
  (set-pref 'loop #f)
  (test-equal #f (native-get-pref 'bool 'loop))
  (set-pref 'theme 'dark)
  (test-eq 'dark (native-get-pref 'symbol 'theme))
  (set-pref 'device "Built-in é")
  (test-equal "Built-in é" (native-get-pref 'string 'device))
  (test-equal 512 (native-get-pref 'int 'preferred-buffer-size)))

(test-group "and the other way"
  (native-set-pref 'theme 'light)
  (test-eq 'light (get-pref 'theme))
  (native-set-pref 'gain 0.5)
  (test-equal 0.5 (get-pref 'gain))
  (native-set-pref 'count 3)
  (test-equal 3 (get-pref 'count))
  (native-set-pref 'name "x")
  (test-equal "x" (get-pref 'name)))

(test-group "unknown keys and wrong types"
  (test-equal #f (get-pref 'never-set))
  (test-equal #f (native-get-pref 'bool 'never-set))
  (clear-captured-log)
  (test-equal 0.0 (native-get-pref 'double 'never-set)) ; #f is no number: the call aborts
  (test-assert (logged? "Got an unexpected exception calling \"get-pref @ Preferences.cpp:"))
  (test-eq 'wrong-type-arg (error-of (lambda () (set-pref "gain" 1))))
  (test-eq 'wrong-type-arg (error-of (lambda () (pref-has-changed "gain" 1)))))

(test-group "native observers run after pref-has-changed, in registration order"
  (observed-pref-changes)
  (let ((first (observe-pref-natively 'volume "first" #f))
        (second (observe-pref-natively 'volume "second" #f))
        (other (observe-pref-natively 'balance "other" #f)))
    (set-pref 'volume 0.75)
    (test-equal '(("first" "volume" "0.75") ("second" "volume" "0.75")) (observed-pref-changes))
    (stop-observing-pref-natively first)
    (set-pref 'volume 'max)
    (test-equal '(("second" "volume" "max")) (observed-pref-changes))
    (pref-has-changed 'balance "direct")
    (test-equal '(("other" "balance" "\"direct\"")) (observed-pref-changes))
    (stop-observing-pref-natively second)
    (stop-observing-pref-natively other)
    (set-pref 'volume 1)
    (test-equal '() (observed-pref-changes))))

(test-group "an observer that stops itself still completes the run"
  (observe-pref-natively 'once "once" #t)
  (observe-pref-natively 'once "after" #f)
  (set-pref 'once 1)
  (test-equal '(("once" "once" "1") ("after" "once" "1")) (observed-pref-changes))
  (set-pref 'once 2)
  (test-equal '(("after" "once" "2")) (observed-pref-changes)))

(test-group "a proxy keeps its value current and calls back after each change"
  (set-pref 'speed 1.5)
  (observe-pref-with-double-proxy 'speed)
  (set-pref 'speed 2.25)
  (set-pref 'speed 3)
  (test-equal '(("proxy" "speed" "2.250000") ("proxy" "speed" "3.000000")) (observed-pref-changes))
  ;; A value the proxy cannot hold fails the change for the scripts.
  (test-eq 'wrong-type-arg (error-of (lambda () (set-pref 'speed "fast"))))
  (observed-pref-changes))

(define (returns-zero) 0)
(define (returns-empty) '())
(define (returns-false) #f)

(test-group "settings are procedures of their own name"
  (test-equal #t (native-get-setting "play-from-beginning-when-at-end"))
  (set-pref 'play-from-beginning-when-at-end #f)
  (test-equal #f (native-get-setting "play-from-beginning-when-at-end"))
  (test-equal #t (native-get-setting "returns-zero"))
  (test-equal #t (native-get-setting "returns-empty"))
  (test-equal #f (native-get-setting "returns-false"))
  (clear-captured-log)
  (test-equal #f (native-get-setting "no-such-setting"))
  (test-assert (logged? "Got an unexpected exception calling \"no-such-setting @ Preferences.cpp:"))
  (test-equal 512 (call-guile 'int "preferred-buffer-size" '())))

(test-group "the store saves and loads its values"
  (let* ((folder (mkdtemp (string-copy "/tmp/pn-prefs-XXXXXX")))
         (path (string-append folder "/prefs.scm"))
         (broken (string-append folder "/broken.scm")))
    (reset-prefs)
    (set-pref 'gain 0.5)
    (set-pref 'theme 'dark)
    (save-prefs path)
    (test-assert (not (file-exists? (string-append path ".tmp"))))
    (reset-prefs)
    (test-equal #f (get-pref 'gain))
    (load-prefs path)
    (test-equal 0.5 (get-pref 'gain))
    (test-eq 'dark (get-pref 'theme))
    (call-with-output-file broken (lambda (port) (display "(1 2 3)" port)))
    (test-eq 'misc-error (error-of (lambda () (load-prefs broken))))
    (test-equal 0.5 (get-pref 'gain))
    (load-prefs (string-append folder "/missing.scm"))
    (test-equal 0.5 (get-pref 'gain))
    (for-each delete-file (list path broken))
    (rmdir folder)))

(test-end "preferences")
