;;; Remote clients: asked about, remembered only when lasting and accepted,
;;; and never by their id in clear.

(define questions 0)
(define answer #t)
(set-ask-to-confirm!
      (lambda (title description button on-yes)
        (set! questions (+ 1 questions))
        (when answer (on-yes))))
(unless (defined? 'md5)
  (module-define! (current-module) 'md5 (lambda (text) (string-append "digest of " (string-reverse text)))))

(test-begin "remote")

(define auth-cases
  ;; name, id, answer, expected result, questions asked, remembered afterwards
  '(("a temporary client accepted" "" #t #t 1 0)
    ("a temporary client refused" "" #f #f 1 0)
    ("a lasting client refused" "phone-1" #f #f 1 0)
    ("a lasting client accepted" "phone-1" #t #t 1 1)))

(for-each
 (lambda (case)
   (apply (lambda (name id reply result asked remembered)
            (test-group name
              (reset-prefs)
              (set! questions 0)
              (set! answer reply)
              (test-equal result (remote-auth-client id "Phone"))
              (test-equal asked questions)
              (test-equal remembered (length (get-pref 'remote-trusted-clients)))))
          case))
 auth-cases)

(test-group "an accepted lasting client is let in again without asking"
  (reset-prefs)
  (set! answer #t)
  (remote-auth-client "phone-2" "Phone")
  (set! questions 0)
  (set! answer #f)
  (test-equal #t (remote-auth-client "phone-2" "Phone"))
  (test-equal 0 questions)
  (test-equal #f (remote-auth-client "phone-3" "Phone"))
  (test-equal #f (member "phone-2" (get-pref 'remote-trusted-clients))))

(test-group "the state of no document"
  (test-equal '((document . "") (position . 0.0) (playing . #f) (recording . #f)) (remote-state)))

(test-group "notices push the state after the scripts' own handling"
  (let ((pushed '()) (handled '()))
    (module-define! (current-module) 'push-app-state (lambda (state) (set! pushed (cons state pushed))))
    (module-define! (current-module) 'player-started (lambda (document) (set! handled (cons document handled))))
    (install-remote-state-pushes)
    (install-remote-state-pushes) ; a second call wraps nothing twice
    (player-started 7)
    (test-equal '(7) handled)
    (test-equal 1 (length pushed))))

(test-end "remote")
