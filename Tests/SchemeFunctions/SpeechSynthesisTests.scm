;;; Speech channels from the scripts: the probe, voices, rate and pitch,
;;; speaking aloud on a null output, speech rendered into nodes (espeak-ng for
;;; the rendered length, sox for levels), and how failures reach the scripts.

(use-modules (srfi srfi-1) (srfi srfi-4))

(define here (dirname (current-filename)))
(load (string-append here "/support/raised.scm"))
(load (string-append here "/support/speech.scm"))

(define scratch (test-scratch-folder))
(define speaks-aloud (test-null-audio))

(test-begin "speech synthesis")

;; Before anything makes a synthesizer: the answer is kept only once a
;; synthesizer could be made (or not) without an exception.
(test-group "the probe"
  (test-synthesizer-maker 'throwing)
  (clear-captured-log)
  (test-equal #f (has-speech-synthesis))
  (test-equal 1 (length (filter (lambda (l) (string-contains l "no speech engine here")) (error-lines))))
  (test-equal #f (has-speech-synthesis))
  (test-equal "an exception is tried again" 2 (test-synthesizer-attempts))
  (test-synthesizer-maker 'counting)
  (test-equal #t (has-speech-synthesis))
  (test-synthesizer-maker 'throwing)
  (test-equal #t (has-speech-synthesis))
  (test-equal "a known answer is not probed again" 3 (test-synthesizer-attempts)))

;; A failing synthesizer never lets a native exception into the interpreter.
(test-group "failures"
  (for-each
   (lambda (c)
     (test-synthesizer-maker (car c))
     (test-equal (symbol->string (car c)) (cdr c) (raised (lambda () (new-speech-channel)))))
   '((throwing pn-error "new-speech-channel" "no speech engine here" #f #f)
     (none pn-error "new-speech-channel" "No speech synthesizer could be made." #f #f)))
  (test-synthesizer-maker 'broken)
  (let ((ch (new-speech-channel)))
    (for-each
     (lambda (c)
       (clear-captured-log)
       (test-equal (car c) (cadr c) (raised (caddr c)))
       (test-equal (car c) 1 (length (error-lines))))
     `(("select-voice" (speech-error "speech-effect" "Failed speaking text." #f #f)
        ,(lambda () (speech-channel-select-voice ch "")))
       ("speak-text" (speech-error "speech-effect" "Failed speaking text." #f #f)
        ,(lambda () (speech-channel-speak-text ch "Hello")))
       ("speak-to-effect" (speech-error "speech-effect" "Failed speaking text." #f #f)
        ,(lambda () (speech-channel-speak-to-effect ch "Hello")))
       ("insert-speech" (speech-error "speech-effect" "Failed speaking text." #f #f)
        ,(lambda () (speech-channel-insert-speech ch "Hello" (test-source-node 1 8000.0 100) 0)))
       ("set-speech-rate" (pn-error "speech-channel-set-speech-rate" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-set-speech-rate ch 100)))
       ("set-speech-pitch" (pn-error "speech-channel-set-speech-pitch" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-set-speech-pitch ch 100)))
       ("get-speech-rate" (pn-error "speech-channel-get-speech-rate" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-get-speech-rate ch)))
       ("get-speech-pitch" (pn-error "speech-channel-get-speech-pitch" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-get-speech-pitch ch)))
       ("stop-speaking" (pn-error "speech-channel-stop-speaking" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-stop-speaking ch)))
       ("is-speaking" (pn-error "speech-channel-is-speaking" "the synthesizer failed" #f #f)
        ,(lambda () (speech-channel-is-speaking ch)))))
    (delete-speech-channel ch))
  (test-synthesizer-maker 'counting))

(define ch (new-speech-channel))

(test-group "arguments"
  (let ((node (test-source-node 2 8000.0 100)))
    (test-equal "invalid null reference for argument 3 of type 'sound_effect'"
      (raised-message (lambda () (speech-channel-insert-speech ch "x" '() 0))))
    ;; The key, the procedure the error names and the argument's position.
    (for-each
     (lambda (c)
       (test-equal (car c) (cadr c) (let ((r (raised (caddr c)))) (list (car r) (cadr r) (car (cadddr r))))))
     `(("a position that is not an integer" (wrong-type-arg "speech-channel-insert-speech" 4)
        ,(lambda () (speech-channel-insert-speech ch "x" node 1.5)))
       ("a position beyond 64 bits" (out-of-range "speech-channel-insert-speech" 4)
        ,(lambda () (speech-channel-insert-speech ch "x" node (expt 2 63))))
       ("a text that is not a string" (wrong-type-arg "speech-channel-speak-to-effect" 2)
        ,(lambda () (speech-channel-speak-to-effect ch 'hello)))
       ("a channel that is not one" (wrong-type-arg "speech-channel-get-speech-rate" 1)
        ,(lambda () (speech-channel-get-speech-rate node)))))))

(test-group "voices"
  (let ((voices (get-voices)))
    (test-assert (> (length voices) 10))
    (test-assert "four strings each, the third \"default\""
      (every (lambda (v) (and (= 4 (length v)) (every string? v) (string=? "default" (caddr v)))) voices))
    (test-assert (member '("en-us" "English (America)" "default" "gmw/en-US") voices))
    (for-each (lambda (v) (test-equal (cadddr v) 'returned (raised (lambda () (speech-channel-select-voice ch (cadddr v))))))
              (take voices 3))
    (test-equal 'returned (raised (lambda () (speech-channel-select-voice ch ""))))
    (clear-captured-log)
    (test-equal '(speech-error "speech-effect" "Failed speaking text." #f #f)
      (raised (lambda () (speech-channel-select-voice ch "no/such-voice"))))
    (test-equal 1 (length (error-lines)))))

(test-group "rate and pitch are kept within their ranges"
  (let ((fresh (new-speech-channel)))
    (test-equal 160.0 (speech-channel-get-speech-rate fresh))
    (test-equal 100.0 (speech-channel-get-speech-pitch fresh))
    (for-each
     (lambda (c)
       (let ((set (car c)) (get (cadr c)))
         (for-each (lambda (row)
                     (set fresh (car row))
                     (test-equal (car row) (cadr row) (get fresh)))
                   (cddr c))))
     `((,speech-channel-set-speech-rate ,speech-channel-get-speech-rate (50 100.0) (400 220.0) (190 190.0) (100 100.0))
       (,speech-channel-set-speech-pitch ,speech-channel-get-speech-pitch (10 25.0) (1000 300.0) (150 150.0))))))

(test-group "speaking aloud"
  (if (not speaks-aloud)
      (test-skip 3)
      (let ((long (string-join (make-list 100 "This text takes a long while to speak.") " ")))
        (speech-channel-speak-text ch long)
        (test-assert "speaks once the call returned" (speech-channel-is-speaking ch))
        (speech-channel-stop-speaking ch)
        (test-assert "quiet once stopped" (not (speech-channel-is-speaking ch)))
        (test-equal #f (speech-channel-is-speaking ch)))))

(speech-channel-select-voice ch "gmw/en-US")

;; espeak-ng's own rendering of a text at the channel's settings (rate 160, pitch 100 = its 50).
(define (tool-frames text)
  (let ((wav (string-append scratch "/tool.wav")))
    (run "espeak-ng" "-v" "gmw/en-US" "-s" "160" "-p" "50" "-w" wav text)
    (cons (file-frames wav) (string->number (string-trim-both (test-tool-output (list "soxi" "-r" wav)))))))

;; Every text renders as the tool renders it, whatever was spoken before: a
;; node's length is the tool's brought to the node's rate, within the rate
;; conversion's rounding.
(define (about-equal? a b) (<= (abs (- a b)) 2))

(test-group "speech into a node of its own"
  (let ((empty (speech-channel-speak-to-effect ch "")))
    (test-equal "nothing expected of the empty text" 0 (sound-effect-frame-count empty 0))
    (test-assert (test-process-node empty)))
  (let* ((text "Thirty bytes of text are here.")
         (e (speech-channel-speak-to-effect ch text)))
    (test-equal 30 (string-length text))
    (test-equal 1 (sound-effect-channel-count e))
    (test-equal 44100.0 (sound-effect-frame-rate e))
    (test-equal "the expected length until processed" 88200 (sound-effect-frame-count e 0))
    (test-assert (test-process-node e))
    (let* ((frames (sound-effect-frame-count e 0))
           (tool (tool-frames text))
           (expected (* (car tool) (/ 44100 (cdr tool))))
           (raw (string-append scratch "/spoken.f32")))
      (test-assert (format #f "~a frames, espeak-ng ~a" frames expected) (about-equal? frames expected))
      (test-write-node-samples e raw)
      (test-assert "not silent" (> (raw-peak-db raw 44100 1) -20)))))

(test-group "speech inserted into a node"
  (let* ((wav (string-append scratch "/noise.wav"))
         (_ (run "sox" "-n" "-r" "48000" "-c" "2" "-b" "16" wav "synth" "1" "whitenoise" "vol" "0.3"))
         (noise (test-sound-file-node wav))
         (text "Inserted speech.")
         (at 12000)
         (e (speech-channel-insert-speech ch text noise at)))
    (test-equal 2 (sound-effect-channel-count e))
    (test-equal 48000.0 (sound-effect-frame-rate e))
    (test-assert (test-process-node e))
    (test-equal 48000 (sound-effect-frame-count noise 0))
    (let* ((inserted (- (sound-effect-frame-count e 0) 48000))
           (tool (tool-frames text))
           (expected (* (car tool) (/ 48000 (cdr tool))))
           (after (+ at inserted)))
      (test-equal (sound-effect-frame-count e 0) (sound-effect-frame-count e 1))
      (test-assert (format #f "~a frames, espeak-ng ~a" inserted expected) (about-equal? inserted expected))
      (test-assert "the same speech on both channels"
        (equal? (test-node-samples e 0 at after) (test-node-samples e 1 at after)))
      (test-assert "speech, not silence"
        (any (lambda (x) (> (abs x) 0.1)) (f32vector->list (test-node-samples e 0 at after))))
      (for-each
       (lambda (channel)
         (test-assert (format #f "channel ~a before the position" channel)
           (equal? (test-node-samples noise channel 0 at) (test-node-samples e channel 0 at)))
         (test-assert (format #f "channel ~a after the speech" channel)
           (equal? (test-node-samples noise channel at 48000) (test-node-samples e channel after (+ after (- 48000 at))))))
       '(0 1)))))

(delete-speech-channel ch)

(test-end "speech synthesis")
