;;; The node procedures: handles and weak handles, frame counts and whole-node
;;; selections, dependencies, processing, extra data, draggable handles, the
;;; saved form and the conversion of script values to nodes.

(use-modules (srfi srfi-9))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))

(define form selection-serialize)
(define primitive-convert (@ (corvel-primitive) convert-effect-from-scm))

(test-begin "sound effects")

;; (name node channel-frame-counts whole-form max-form)
(define frame-cases
  `(("two channels of 1000" ,(test-source-node 2 44100.0 1000) (1000 1000)
     (((0 . 1000)) ((0 . 1000))) (((0 . 1000)) ((0 . 1000))))
    ("two channels of 0" ,(test-source-node 2 44100.0 0) (0 0) (() ()) (() ()))
    ("no channels" ,(test-silence-node '() 44100.0) () () ())
    ("combination of 100 and 300" ,(test-silence-node '(100 300) 44100.0) (100 300)
     (((0 . 100)) ((0 . 300))) (((0 . 300)) ((0 . 300))))))

(for-each
 (lambda (c)
   (let ((name (car c)) (e (cadr c)) (counts (caddr c)))
     (test-group name
       (test-equal (length counts) (sound-effect-channel-count e))
       (test-equal counts (map (lambda (ch) (sound-effect-frame-count e ch)) (iota (length counts))))
       (test-equal (apply max 0 counts) (sound-effect-max-frame-count e))
       (test-equal (list-ref c 3) (form (sound-effect-whole-selection e)))
       (test-equal (list-ref c 4) (form (sound-effect-max-selection e))))))
 frame-cases)

(test-group "out-of-range channels and dependencies"
  (let* ((src (test-source-node 2 8000.0 50)) (cut (test-cut-node src 10 20)))
    (for-each
     (lambda (c)
       (test-equal (car c) 'out-of-range (raised-key (cadr c))))
     `(("channel 2 of 2" ,(lambda () (sound-effect-frame-count src 2)))
       ("channel -1" ,(lambda () (sound-effect-frame-count src -1)))
       ("dependency 1 of 1" ,(lambda () (sound-effect-dependency cut 1)))
       ("dependency -1" ,(lambda () (sound-effect-dependency cut -1)))
       ("dependency of a source" ,(lambda () (sound-effect-dependency src 0)))))
    (test-equal "Argument 2 out of range: 2" (raised-message (lambda () (sound-effect-frame-count src 2))))))

(test-group "identity, dependencies and dates"
  (let* ((src (test-source-node 1 48000.0 100))
         (cut (test-cut-node src 10 20))
         (id (test-id-node src)))
    (test-equal 48000.0 (sound-effect-frame-rate src))
    (test-equal 0 (sound-effect-count-dependencies src))
    (test-equal 1 (sound-effect-count-dependencies cut))
    (test-assert (sound-effect-same-effect (sound-effect-dependency cut 0) src))
    (test-assert (not (sound-effect-same-effect cut src)))
    (test-assert (< (sound-effect-effect-date src) (sound-effect-effect-date cut)))
    (test-assert "an identity node is the same audio" (sound-effect-same-audio id src))
    (test-assert (not (sound-effect-same-effect id src)))
    (test-assert (not (sound-effect-same-audio cut src)))
    (test-equal "invalid null reference for argument 2 of type 'sound_effect const &'"
      (raised-message (lambda () (sound-effect-same-effect src '()))))
    (test-equal 'wrong-type-arg (raised-key (lambda () (sound-effect-same-audio src 5))))))

(test-group "weak handles"
  (test-equal 'bad-weak-effect (raised-key (lambda () (sound-effect-weak-resolve-effect (new-sound-effect-weak)))))
  (test-equal "Failed resolving weak sound effect."
    (raised-message (lambda () (sound-effect-weak-resolve-effect (new-sound-effect-weak)))))
  (let* ((e (test-source-node 1 8000.0 10)) (w (sound-effect-make-weak e)))
    (let ((resolved (sound-effect-weak-resolve-effect w)))
      (test-assert (sound-effect-same-effect resolved e))
      (delete-sound-effect resolved))
    (delete-sound-effect e)
    (gc)
    (test-equal "gone once every handle is" 'bad-weak-effect
      (raised-key (lambda () (sound-effect-weak-resolve-effect w))))))

(test-group "processing"
  (let ((done (test-source-node 1 8000.0 10)) (busy (test-unfinished-node 1 8000.0 500)))
    (test-assert (sound-effect-tree-processed done))
    ;; No event loop is installed here: a processed node must not need one.
    (test-equal 'returned (raised-key (lambda () (sound-effect-finish-processing done))))
    (test-equal 'returned (raised-key (lambda () (sound-effect-finish-processing done #t))))
    (test-assert (not (sound-effect-tree-processed busy)))
    (let ((r (raised (lambda () (sound-effect-finish-processing busy)))))
      (test-equal 'finish-processing-error (car r))
      (test-equal "finish-processing" (cadr r))
      (test-assert (string? (caddr r))))
    (test-equal "a later call tries again" 'finish-processing-error
      (raised-key (lambda () (sound-effect-finish-processing busy))))
    (test-equal "No matching method for generic function `sound_effect_finish_processing'"
      (raised-message (lambda () (sound-effect-finish-processing done 1))))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (sound-effect-finish-processing done #t #t))))))

(test-group "extra data"
  (let* ((e (test-source-node 1 8000.0 10)) (again (sound-effect-dependency (test-cut-node e 0 1) 0)))
    (test-equal #f (sound-effect-extra-data e))
    (sound-effect-set-extra-data e 42)
    (test-equal "every handle of the node" 42 (sound-effect-extra-data again))
    (test-equal "a derived node has none" #f (sound-effect-extra-data (test-id-node e)))
    (sound-effect-set-extra-data e (list "kept" 'alive))
    (gc)
    (test-equal '("kept" alive) (sound-effect-extra-data e))))

(test-group "draggable handles"
  (let* ((e (test-source-node 1 8000.0 100))
         (other (test-source-node 1 8000.0 50))
         (good (lambda (pos) (cons other 1234)))
         (bad (lambda (pos) 'no-pair))
         (with (sound-effect-set-manipulator e `(((10 . ,good) (20 . ,bad))) '() #t)))
    (test-assert (sound-effect-same-effect with e))
    (let ((answer (test-manipulate e 0 0 15)))
      (test-assert (sound-effect-same-effect (car answer) other))
      (test-equal 1234 (cdr answer)))
    (test-equal "an answer that is not a pair gives no node" #f (test-manipulate e 0 1 15))
    (test-equal 'wrong-type-arg
      (raised-key (lambda () (sound-effect-set-manipulator e '((not-a-pair)) '() #f))))
    (test-assert "a refused list leaves the manipulator" (pair? (test-manipulate e 0 0 15)))
    (sound-effect-set-manipulator e '() '() #f)
    (test-equal "empty rows replace it" #f (test-manipulate e 0 0 15))))

(test-group "saved form"
  (let ((saved (sound-effect-serialize (test-id-node (test-silence-node '(100 300) 44100.0)))))
    (test-assert (list? saved))
    (test-equal "id" (assq-ref saved 'id))))

(test-group "conversion"
  (let ((e (test-source-node 1 8000.0 10)))
    (test-assert "a handle converts to itself" (sound-effect-same-effect (test-convert-node e) e))
    (test-equal "invalid null reference for argument 1 of type 'sound_effect const &'"
      (raised-message (lambda () (primitive-convert '()))))
    (test-equal "a value that delivers nothing" 'pn-error (raised-key (lambda () (test-convert-node 17))))))

;; The scripts' own records, unwrapped by their own convert-effect-from-scm.
(define-record-type <wrapped> (wrap node) wrapped? (node unwrap))
(define nested-conversion #f)
(define (convert-effect-from-scm value)
  (cond ((wrapped? value) (primitive-convert (unwrap value)))
        (nested-conversion (primitive-convert (test-convert-node (unwrap nested-conversion))))
        (else (primitive-convert value))))

(test-group "the scripts' conversion"
  (let ((e (test-source-node 1 8000.0 10)))
    (test-assert (sound-effect-same-effect (test-convert-node (wrap e)) e))
    (set! nested-conversion (wrap e))
    (test-equal "a nested conversion is refused, not waited for" 'pn-error
      (raised-key (lambda () (test-convert-node 'anything))))
    (set! nested-conversion #f)
    (test-assert "the lock is free afterwards" (sound-effect-same-effect (test-convert-node (wrap e)) e))))

(test-end "sound effects")
