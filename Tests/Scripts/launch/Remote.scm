;;; Remote clients: asked about, remembered only when lasting and accepted,
;;; by the digest of the token the program handed over, and never by their id.

(include "support/answers.scm")

(test-begin "remote")

;; Digests as the program makes them: 64 hex digits.
(define (digest n) (string-pad (number->string n 16) 64 #\0))

(define auth-cases
  ;; name, id, token presented, answer, expected result, questions asked, remembered afterwards
  `(("a temporary client accepted" "" "" #t #t 1 0)
    ("a temporary client refused" "" "" #f #f 1 0)
    ("a lasting client refused" "phone-1" "" #f #f 1 0)
    ("a lasting client accepted" "phone-1" "" #t #t 1 1)
    ("a lasting client with an unknown token accepted" "phone-1" ,(digest 9) #t #t 1 1)))

(for-each
 (lambda (case)
   (apply (lambda (name id presented reply result asked remembered)
            (test-group name
              (reset-prefs)
              (set! questions '())
              (set! answer reply)
              (test-equal result (remote-auth-client id "Phone" presented (digest 1)))
              (test-equal asked (length questions))
              (test-equal remembered (length (remote-allowed-devices)))))
          case))
 auth-cases)

(test-group "an allowed device is let in by its token, and by nothing else"
  (reset-prefs)
  (set! answer #t)
  (remote-auth-client "phone-2" "Phone\nTwo" "" (digest 1))
  (test-equal (list (digest 1)) (map car (remote-allowed-devices)))
  (test-equal "Phone Two" (cadr (car (remote-allowed-devices))))
  (set! questions '())
  (set! answer #f)
  ;; Its token: no question, and the entry follows the token handed over now.
  (test-equal #t (remote-auth-client "phone-2" "Phone" (digest 1) (digest 2)))
  (test-equal '() questions)
  (test-equal (list (digest 2)) (map car (remote-allowed-devices)))
  ;; The old token, the id alone, or the token with a temporary id: asked.
  (for-each (lambda (presented id)
              (set! questions '())
              (test-equal #f (remote-auth-client id "Phone" presented (digest 3)))
              (test-equal 1 (length questions)))
            (list (digest 1) "" (digest 2))
            (list "phone-2" "phone-2" ""))
  (test-equal (list (digest 2)) (map car (remote-allowed-devices))))

(test-group "entries kept by the id's digest let nobody in"
  (reset-prefs)
  (set-pref 'remote-trusted-clients '("digest of 1-enohp"))
  (set! questions '())
  (set! answer #f)
  (test-equal #f (remote-auth-client "phone-1" "Phone" "digest of 1-enohp" (digest 1)))
  (test-equal 1 (length questions))
  (test-equal '() (remote-allowed-devices)))

(test-group "a forgotten device is asked about again"
  (reset-prefs)
  (set! answer #t)
  (remote-auth-client "phone-4" "Four" "" (digest 4))
  (remote-auth-client "phone-5" "Five" "" (digest 5))
  (test-equal #f (remote-forget-device (digest 6)))
  (test-equal #t (remote-forget-device (digest 4)))
  (test-equal (list (digest 5)) (map car (remote-allowed-devices)))
  (set! questions '())
  (set! answer #f)
  (test-equal #f (remote-auth-client "phone-4" "Four" (digest 4) (digest 7)))
  (test-equal 1 (length questions))
  (test-equal #t (remote-auth-client "phone-5" "Five" (digest 5) (digest 8))))

(test-group "the question shows the device's name as its own claim, on one line"
  (for-each
   (lambda (case)
     (let ((text (remote-question-text (car case))))
       (test-assert (car case) (string-contains text (string-append "calls itself \"" (cadr case) "\"")))
       (test-assert (car case) (not (string-contains text "\nYour")))))
   `(("Phone" "Phone")
     ("Phone\nYour own laptop" "Phone Your own laptop")
     (,(string #\P #\x202E #\a) "P a")
     (,(make-string 80 #\x) ,(string-append (make-string 60 #\x) "…")))))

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

;; The engine's procedures, standing in for a document 3 of 48000 frames at
;; 48 kHz with its cursor at 24000; each call is noted.
(define calls '())
(define playing #f)
(define recording #f)
(define (stand-in name result)
  (module-define! (current-module) name
                  (lambda args (set! calls (cons (cons name args) calls)) result)))
(define (install-engine-stand-ins)
  (set! calls '())
  (module-define! (current-module) 'documents (lambda () '(3)))
  (module-define! (current-module) 'is-playing (lambda (document) playing))
  (module-define! (current-module) 'is-recording (lambda (document) recording))
  (stand-in 'current-effect 'node)
  (stand-in 'sound-effect-max-frame-count 48000)
  (stand-in 'sound-effect-frame-rate 48000.0)
  (stand-in 'cursor-position 24000)
  (stand-in 'document-name "take.wav")
  (stand-in 'sound-effect-new-marker-name "Marker 1")
  (stand-in 'sound-effect-add-markers 'marked-node)
  (for-each (lambda (name) (stand-in name #t))
            '(set-cursor-position start-playing stop-playing start-recording stop-recording add-effect
              mark-document-dirty)))

(define command-cases
  ;; command, playing?, recording?, the engine calls that change something;
  ;; a recording and a marker leave the document modified
  `((,remote-move-start #f #f ((set-cursor-position 3 0)))
    (,remote-move-end #f #f ((set-cursor-position 3 48000)))
    (,remote-play-pause #f #f ((start-playing 3 #f)))
    (,remote-play-pause #t #f ((stop-playing 3)))
    (,remote-record #f #f ((start-recording 3 node 0.0 0 #t #f) (mark-document-dirty 3 #t)))
    (,remote-record #f #t ((stop-recording 3)))
    (,remote-place-marker #f #f ((add-effect 3 marked-node) (mark-document-dirty 3 #t)))))

(define changing '(set-cursor-position start-playing stop-playing start-recording stop-recording add-effect
                   mark-document-dirty))

(test-group "the five commands act on the current document"
  ;; The notice reaches the rest of the scripts too, which ask the engine.
  (install-engine-stand-ins)
  (current-document-changed 3)
  (for-each
   (lambda (case)
     (apply (lambda (command now-playing now-recording expected)
              (set! playing now-playing)
              (set! recording now-recording)
              (install-engine-stand-ins)
              (command)
              (test-equal expected
                          (reverse (filter (lambda (call) (memq (car call) changing)) calls))))
            case))
   command-cases)
  (test-equal "undo names the recording and the marker" '("Add Marker" "Record") (undo-names 3)))

(test-group "the state of a document"
  (set! playing #t)
  (set! recording #f)
  (install-engine-stand-ins)
  (test-equal '((document . "take.wav") (position . 0.5) (playing . #t) (recording . #f)) (remote-state)))

(test-group "commands without a document do nothing"
  (document-closed 3)
  (install-engine-stand-ins)
  (remote-move-start)
  (remote-play-pause)
  (test-equal '() (filter (lambda (call) (memq (car call) changing)) calls)))

(test-end "remote")
