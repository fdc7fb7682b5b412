;;; Shared by the tests that need a scratch folder and a user who answers
;;; the scripts' questions: each question's title is noted, and the answer
;;; is `answer` (#t presses the button that does the thing).

(define folder (mkdtemp "/tmp/pn-scripts-test-XXXXXX"))
(define (scratch name) (string-append folder "/" name))
(define (write-text path text) (call-with-output-file path (lambda (port) (display text port))))

(define questions '())
(define answer #t)
(set-ask-to-confirm!
 (lambda (title description button on-yes)
   (set! questions (cons title questions))
   (when answer (on-yes))))
