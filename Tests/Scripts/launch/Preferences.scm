;;; Preferences: saved and read back, files that are not preferences, and
;;; links that may or may not change them.

(include "support/answers.scm")

(define (directory-entries path)
  (let ((dir (opendir path)))
    (let loop ((entries '()))
      (let ((entry (readdir dir)))
        (if (eof-object? entry)
            (begin (closedir dir) entries)
            (loop (cons entry entries)))))))

(test-begin "preferences")

(test-group "saved values read back as they were"
  (reset-prefs)
  (set-pref 'new-document-channels 1)
  (set-pref 'real-time-speech-language "fr-CA é")
  (set-pref 'multi-file-behavior 'merge)
  (set-pref 'auto-vertical-zoom-max 12.5)
  (save-prefs (scratch "saved"))
  (reset-prefs)
  (test-equal 2 (get-pref 'new-document-channels))
  (load-prefs (scratch "saved"))
  (test-equal 1 (get-pref 'new-document-channels))
  (test-equal "fr-CA é" (get-pref 'real-time-speech-language))
  (test-equal 'merge (get-pref 'multi-file-behavior))
  (test-equal 12.5 (get-pref 'auto-vertical-zoom-max))
  ;; No temporary sibling is left beside the file.
  (test-equal '("saved") (filter (lambda (name) (not (member name '("." "..")))) (directory-entries folder))))

;; Files that are not preferences: an error, and the store as it was.
(define-syntax-rule (refused-file name text)
  (test-group name
    (reset-prefs)
    (set-pref 'new-document-depth 24)
    (write-text (scratch "broken") text)
    (test-error #t (load-prefs (scratch "broken")))
    (test-equal 24 (get-pref 'new-document-depth))
    (test-equal #f (get-pref 'evaluated))))

(refused-file "code in the reader is not run" "#.(begin (set-pref 'evaluated #t) '())")
(refused-file "not a list of entries" "(1 2 3)")
(refused-file "cut short" "((new-document-depth . 8)")
(refused-file "two values" "((new-document-depth . 8)) ((evaluated . #t))")
(refused-file "empty" "")

(test-group "a missing file changes nothing"
  (reset-prefs)
  (load-prefs (scratch "missing"))
  (test-equal 2 (get-pref 'new-document-channels)))

;; Links: every key known and every value of its preference's kind, or nothing
;; changes and nothing is asked.
(define prefs-url-cases
  ;; name, query, answer, asked?, expected (key . value) afterwards
  `(("known keys, well-typed" (("new-document-channels" . "1") ("smooth-scroll" . "true")) #t #t
     ((new-document-channels . 1) (smooth-scroll . #t)))
    ("the user declines" (("new-document-channels" . "1")) #f #t ((new-document-channels . 2)))
    ("a real number" (("auto-vertical-zoom-max" . "6")) #t #t ((auto-vertical-zoom-max . 6.0)))
    ("a symbol" (("multi-file-behavior" . "append")) #t #t ((multi-file-behavior . append)))
    ("an unknown key" (("no-such-preference" . "1")) #t #f ((no-such-preference . #f)))
    ("one unknown key spoils the link" (("new-document-channels" . "1") ("evil" . "1")) #t #f
     ((new-document-channels . 2)))
    ("text for an integer" (("new-document-channels" . "abc")) #t #f ((new-document-channels . 2)))
    ("a fraction for an integer" (("new-document-channels" . "1.5")) #t #f ((new-document-channels . 2)))
    ("not a boolean" (("smooth-scroll" . "yes")) #t #f ((smooth-scroll . #f)))
    ("not a number" (("auto-vertical-zoom-max" . "+inf.0")) #t #f ((auto-vertical-zoom-max . 24.0)))
    ("a list preference" (("window-frames" . "()")) #t #f ((window-frames . ())))
    ("remembered remote clients" (("remote-trusted-clients" . "x")) #t #f ((remote-trusted-clients . ())))
    ("no items" () #t #f ((new-document-channels . 2)))))

(for-each
 (lambda (case)
   (let ((name (list-ref case 0)) (query (list-ref case 1)) (reply (list-ref case 2))
         (asked? (list-ref case 3)) (expected (list-ref case 4)))
     (test-group name
       (reset-prefs)
       (set! questions '())
       (set! answer reply)
       (handle-prefs-url query)
       (test-equal asked? (not (null? questions)))
       (for-each (lambda (entry) (test-equal (car entry) (cdr entry) (get-pref (car entry)))) expected))))
 prefs-url-cases)

(test-group "the logs are never sent unasked"
  (set! questions '())
  (set! answer #f)
  (let ((sent #f))
    (module-define! (current-module) 'send-logs (lambda () (set! sent #t)))
    (handle-sendlogs-url '(("to" . "someone")))
    (test-equal 1 (length questions))
    (test-equal #f sent)))

(test-group "window frames by key"
  (reset-prefs)
  (test-equal #f (get-default-window-frame "mixer"))
  (set-default-window-frame "mixer" 10 20 300 200)
  (set-default-window-frame "mixer" 11 21 301 201)
  (set-default-window-frame "other" 1 2 3 4)
  (test-equal '(11 21 301 201) (get-default-window-frame "mixer"))
  (test-equal '(1 2 3 4) (get-default-window-frame "other"))
  ;; Values the program could not use are not kept.
  (set-default-window-frame "bad" 1.5 2 3 4)
  (test-equal #f (get-default-window-frame "bad")))

(test-group "sizes the views report are kept within reason"
  (reset-prefs)
  (set-overview-height 80.4)
  (test-equal 80 (overview-height))
  (set-meter-channel-width 1e9)
  (test-equal 200.0 (meter-channel-width))
  (set-pref 'new-document-depth 12)
  (test-equal 16 (new-document-depth)))

(test-end "preferences")
