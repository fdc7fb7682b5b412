;;; The document procedures with no document open: each number gives the
;;; procedure's neutral value, and only current-effect refuses. The settings
;;; that take no number work all the same.

(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))

(test-begin "documents")

(for-each
 (lambda (n)
   (test-group (string-append "document " (number->string n))
     (test-equal '() (visible-area n))
     (test-equal 1.0 (vertical-zoom n))
     (test-equal #f (glitches n))
     (test-equal '(0 #t) (let ((r (recorder-device-frame-rate n))) (list r (exact? r))))
     (test-equal '(0 0 0 0) (list (samples-recorded n) (cursor-position n) (insert-position n)
                                  (player-start-position n)))
     (test-equal '() (cursor-channels n))
     (test-equal 0 (selection-channel-count (current-selection n)))
     (test-equal '(#f #f #f #f) (list (is-playing n) (is-recording n) (can-record n) (is-scrubbing n)))
     (test-equal '(no-current-effect "current-effect" "no current document" #f #f)
       (raised (lambda () (current-effect n))))
     (test-equal 'returned (raised (lambda () (set-cursor-channels n '(0 1)) (undo n) (stop-playing n))))))
 '(0 999))

(test-equal "nothing in process" '() (effect-processing))
(test-equal #f (has-effect-processing))
(test-equal 0.25 (begin (set-global-player-gain 0.25) (global-player-gain)))
(set-global-player-gain 1.0)
(test-equal "a time format is a symbol" 'wrong-type-arg (car (raised (lambda () (set-time-format "time")))))
(test-equal "an unknown mode is ignored" 'returned (raised (lambda () (set-loudness-mode 'lufs))))

(test-end "documents")
