;;; The procedures that look at a node's samples: zero crossings at the frames
;;; where sox's sines cross, the search limit, markers and channels that move
;;; together; trimmable quiet; transients beside aubioonset; the values of one
;;; frame beside sox's text output; the largest jumps; and the neutral answers
;;; of a node still processing.

(use-modules (ice-9 regex) (srfi srfi-1))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))
(load (string-append (dirname (current-filename)) "/support/fixtures.scm"))

(define pi (* 4 (atan 1)))
(define float-mono '("-r" "8000" "-c" "1" "-e" "floating-point" "-b" "32"))
(define (near? a b tolerance) (<= (abs (- a b)) tolerance))

;; A 70 Hz sine at 8000 Hz: half a period is 57.14 frames, so it falls across
;; 0 before frames 58, 172 and 286 and rises before 115, 229 and 343.
(define sine (sox-node "sine70.wav" float-mono '("synth" "1" "sine" "70")))
;; 0.5 up to frame 16000, -0.5 up to 32000, 0.5 to the end at 40000.
(define steps
  (samples-node "steps.wav" 'float 8000 1
                (append (make-list 16000 0.5) (make-list 16000 -0.5) (make-list 8000 0.5))))
(define busy (test-unfinished-node 2 8000.0 1000))

(test-begin "sample analysis")

(test-group "zero crossings"
  (for-each
   (lambda (c)
     (let ((name (car c)) (search (cadr c)) (node (caddr c)) (from (list-ref c 3)) (kind (list-ref c 4)))
       (test-equal name (list-ref c 5) (search from kind node))))
   `(("falling after 0" ,next-zero-crossing ,sine 0 falling 58)
     ("rising after 0" ,next-zero-crossing ,sine 0 rising 115)
     ("any other symbol: either way" ,next-zero-crossing ,sine 60 whatever 115)
     ("rising after a rise" ,next-zero-crossing ,sine 116 rising 229)
     ("falling before" ,prev-zero-crossing ,sine 300 falling 286)
     ("rising before" ,prev-zero-crossing ,sine 300 rising 229)
     ("either before" ,prev-zero-crossing ,sine 100 both 58)
     ("a crossing right at the position, forward" ,next-zero-crossing ,sine 115 rising 115)
     ("a crossing right at the position, backward" ,prev-zero-crossing ,sine 115 rising 115)
     ("10240 frames away is found" ,next-zero-crossing ,steps 5760 any 16000)
     ("10241 frames away is not" ,next-zero-crossing ,steps 5759 any 5759)
     ("10240 frames back is found" ,prev-zero-crossing ,steps 26240 any 16000)
     ("10241 frames back is not" ,prev-zero-crossing ,steps 26241 any 26241)
     ("the start counts within the limit" ,prev-zero-crossing ,steps 5000 any 0)
     ("the start beyond the limit does not" ,prev-zero-crossing ,steps 15000 any 15000)
     ("the end counts" ,next-zero-crossing ,steps 39900 any 40000)
     ("falling only: none near" ,next-zero-crossing ,steps 22000 falling 22000)
     ("rising: the step up" ,next-zero-crossing ,steps 22000 rising 32000)
     ("past the end" ,next-zero-crossing ,steps 50000 any 50000)
     ("before the start, forward" ,next-zero-crossing ,steps -5 any -5)
     ("before the start, backward" ,prev-zero-crossing ,steps -5 any -5)
     ("still processing, forward" ,next-zero-crossing ,busy 500 any 500)
     ("still processing, backward" ,prev-zero-crossing ,busy 500 any 500)))
  (let ((marked (sound-effect-add-markers sine '((100 . "cut")))))
    (test-equal "a marker at the position holds it" '(100 100)
      (list (next-zero-crossing 100 'any marked) (prev-zero-crossing 100 'any marked)))
    (test-equal "without the marker" '(115 58)
      (list (next-zero-crossing 100 'any sine) (prev-zero-crossing 100 'any sine))))
  (test-equal 'wrong-type-arg (raised-key (lambda () (next-zero-crossing 10 "rising" sine))))
  (test-equal 'wrong-type-arg (raised-key (lambda () (prev-zero-crossing 1.5 'rising sine)))))

;; Channel 0 the 70 Hz sine, channel 1 a 45 Hz one (crossings before 89, 178,
;; 267 and 356).
(define two-sines
  (sox-node "sines.wav" '("-r" "8000" "-c" "2" "-e" "floating-point" "-b" "32") '("synth" "1" "sine" "70" "sine" "45")))

(test-group "extend-to-zero-crossings"
  (for-each
   (lambda (c)
     (test-equal (car c) (list-ref c 4)
       (selection-serialize (extend-to-zero-crossings (deserialize-selection (list-ref c 3)) (caddr c) (cadr c)))))
   `(("one range on both channels moves by channel 0" ,two-sines any
      (((100 . 150)) ((100 . 150))) (((58 . 172)) ((58 . 172))))
     ("each channel's own range by its own samples" ,two-sines any
      (((100 . 150)) ((200 . 250))) (((58 . 172)) ((178 . 267))))
     ("rising only" ,sine rising (((100 . 150))) (((0 . 229))))
     ("a marker pins the edge" ,(sound-effect-add-markers sine '((100 . "cut"))) any
      (((100 . 150))) (((100 . 172))))
     ("touching ranges merge" ,sine any (((60 . 100) (120 . 150))) (((58 . 172))))
     ("still processing" ,busy any (((100 . 150)) ()) (((100 . 150)) ())))))

;; One second of a 440 Hz tone with half a second of silence either side.
(define padded
  (sox-node "padded.wav" '("-r" "48000" "-c" "1" "-b" "16") '("synth" "1" "sine" "440" "vol" "0.5" "pad" "0.5" "0.5")))

(test-group "trimable-samples"
  (for-each
   (lambda (margin)
     (let ((trim (trimable-samples padded 0.01 margin margin)))
       ;; 96 frames: the 2 ms the cut may move to reach a crossing.
       (test-assert (format #f "head with a margin of ~a: ~a" margin (car trim)) (near? (car trim) (- 24000 margin) 96))
       (test-assert (format #f "tail with a margin of ~a: ~a" margin (cdr trim)) (near? (cdr trim) (- 24000 margin) 96))))
   '(0 480))
  (test-equal "loud from the first sample to the last" '(0 . 0)
    (trimable-samples (samples-node "loud.wav" 'float 8000 1 (make-list 1000 0.5)) 0.01 0 0))
  (let ((trim (trimable-samples (sox-node "quiet.wav" float-mono '("trim" "0" "1")) 0.01 0 0)))
    (test-assert (format #f "all quiet: nearly all of it either way ~a" trim)
      (and (near? (car trim) 8000 16) (near? (cdr trim) 8000 16))))
  (test-equal "still processing" '(0 . 0) (trimable-samples busy 0.01 0 0)))

;; Six tone bursts, half a second apart from 0.3 s.
(define bursts-path
  (sox-file "bursts.wav" '("-r" "44100" "-c" "1" "-b" "16")
            '("synth" "0.05" "sine" "1000" "fade" "0" "0.05" "0.04" "pad" "0.3" "0.15" "repeat" "5")))
(define bursts (test-sound-file-node bursts-path))
(define aubio-onsets
  (map (lambda (line) (inexact->exact (round (* 44100 (string->number line)))))
       (filter (lambda (line) (not (string-null? line)))
               (string-split (tool-output (list "aubioonset" "-i" bursts-path)) #\newline))))

(test-group "transients"
  (let ((found (list-transients bursts 1.5)))
    (test-equal (format #f "as many as aubioonset finds: ~a ~a" found aubio-onsets) (length aubio-onsets) (length found))
    ;; 512 frames: aubioonset's analysis block.
    (test-assert "each near aubioonset's"
      (and (= (length aubio-onsets) (length found)) (every (lambda (a b) (near? a b 512)) aubio-onsets found)))
    (test-equal "the next after a position" (cadr found) (next-transient bursts (+ (car found) 100) 1.5))
    (test-equal "none after the last" (+ (last found) 100) (next-transient bursts (+ (last found) 100) 1.5))
    (test-equal "before the start" -5 (next-transient bursts -5 1.5)))
  (test-equal "still processing: none" '() (list-transients busy 1.5))
  (test-equal "still processing: the position unconverted" 'later (next-transient busy 'later 1.5)))

(test-group "sample-values"
  (let* ((path (sox-file "frames.wav" '("-r" "8000" "-c" "2" "-e" "floating-point" "-b" "32")
                         '("synth" "0.01" "sine" "100" "sine" "200")))
         (node (test-sound-file-node path))
         ;; sox's text form: a line per frame, the time then each channel's sample
         (lines (filter (lambda (line) (and (not (string-null? line)) (not (string-prefix? ";" line))))
                        (string-split (tool-output (list "sox" path "-t" "dat" "-")) #\newline)))
         (last-frame (map string->number (cdr (string-tokenize (last lines))))))
    (test-equal 80 (length lines))
    (test-assert "the last frame" (every (lambda (a b) (near? a b 1e-9)) last-frame (sample-values node 79)))
    (test-equal "one past the end" '(0.0 0.0) (sample-values node 80))
    (test-equal "before the start" '(0.0 0.0) (sample-values node -1))
    (test-equal "still processing" '(0.0 0.0) (sample-values busy 10))
    (test-equal "still processing: the position is not looked at" '(0.0 0.0) (sample-values busy 'later))))

(define (marker-positions node) (map car (sound-effect-list-markers node)))

(test-group "detect-discontinuities"
  (let ((marked (detect-discontinuities (samples-node "short.wav" 'float 8000 1
                                                      (map (lambda (f) (sin (/ f 7.0))) (iota 500))))))
    (test-equal "every frame of a short node" (iota 500) (sort (marker-positions marked) <))
    (test-assert (every (lambda (m) (equal? "jump" (cdr m))) (sound-effect-list-markers marked))))
  ;; Channel 0: a 100 Hz sine with clicks; channel 1: clicks where the sine
  ;; peaks, where channel 0 hardly moves.
  (let* ((frames 80000)
         (clicks '(10000 20003 30011 40017 50021))
         (other-clicks '(15020 25020 35020))
         (samples (append-map (lambda (f)
                                (list (+ (* 0.5 (sin (/ (* 2 pi 100 f) 8000))) (if (memv f clicks) 0.4 0.0))
                                      (if (memv f other-clicks) 0.9 0.0)))
                              (iota frames)))
         (marked (detect-discontinuities (samples-node "clicks.wav" 'float 8000 2 samples)))
         (positions (marker-positions marked)))
    (test-equal "the thousand largest" 1000 (length positions))
    (test-assert "both edges of each click"
      (every (lambda (p) (and (memv p positions) (memv (+ p 1) positions))) clicks))
    (test-assert "other channels' jumps are not looked at" (not (any (lambda (p) (memv p positions)) other-clicks))))
  (let ((same (detect-discontinuities busy)))
    (test-assert "still processing: the node itself" (sound-effect-same-effect same busy))
    (test-equal '() (sound-effect-list-markers same))))

(test-end "sample analysis")
(remove-fixtures)
