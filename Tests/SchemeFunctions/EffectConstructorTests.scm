;;; The node constructors: each form against the node built natively with the
;;; settings it should pass, the saved forms rebuilt over the same
;;; dependencies, sox as the oracle for cuts, reversal and tones, soxi and
;;; ffprobe for files read into nodes, and the in-place settings changed while
;;; another thread renders the node.

(use-modules (srfi srfi-1) (srfi srfi-4) (ice-9 regex))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))
(load (string-append (dirname (current-filename)) "/support/fixtures.scm"))

(define (max-difference a b)
  (if (or (not (= (length a) (length b)))
          (any (lambda (x y) (not (= (f32vector-length x) (f32vector-length y)))) a b))
      +inf.0
      (fold (lambda (x y worst)
              (let loop ((i 0) (worst worst))
                (if (= i (f32vector-length x))
                    worst
                    (loop (+ i 1) (max worst (abs (- (f32vector-ref x i) (f32vector-ref y i))))))))
            0.0 a b)))
(define (channel-lengths node) (map f32vector-length (test-render node)))
(define (rebuilt node . deps) (deserialize-effect (sound-effect-serialize node) deps))

(define (tool-number . argv)
  (let ((text (tool-output argv)))
    (and text (string->number (string-trim-both text)))))

(test-begin "effect constructors")

;; Two channels at 8000 Hz: a 440 Hz and a 660 Hz tone, 0.4 s.
(define src (sox-node "src.wav" '("-r" "8000" "-c" "2" "-e" "floating-point" "-b" "32")
                      '("synth" "0.4" "sine" "440" "sine" "660" "gain" "-3")))
(define other (sox-node "other.wav" '("-r" "8000" "-c" "2" "-e" "floating-point" "-b" "32")
                        '("synth" "0.4" "square" "100" "gain" "-10")))

;; (name built-by-the-procedure native-kind native-arguments)
(define native-cases
  `(("amplify 0.5" ,(amplify-effect src 0.5) amplify (0.5))
    ("fading, four arguments" ,(fading-effect src 0.0 1.0 'linear) fading (0.0 1.0 0 2.0))
    ("fading, five arguments" ,(fading-effect src 0.0 1.0 'linear 2.0) fading (0.0 1.0 0 2.0))
    ("fading, unknown shape" ,(fading-effect src 1.0 0.2 'log) fading (1.0 0.2 0 2.0))
    ("fading, exponential 3" ,(fading-effect src 1.0 0.2 'exponential 3.0) fading (1.0 0.2 4 3.0))
    ("fading, s-curve" ,(fading-effect src 0.2 1.0 's-curve) fading (0.2 1.0 3 2.0))
    ("normalize peak, no limits" ,(normalize-effect src 0.9 'peak #f #f #f #f #f #f)
     normalize (1 0.9 0 #f 0.0 #f 0.0 #f 0.0 #f #f #f))
    ("normalize true-peak" ,(normalize-effect src 0.9 'true-peak #f #f #f #t #t #f)
     normalize (1 0.9 3 #f 0.0 #f 0.0 #f 0.0 #t #t #f))
    ("normalize lufs, max peak" ,(normalize-effect src 0.9 'lufs #f #f -1.0 #t #f #f)
     normalize (1 0.9 2 #f 0.0 #f 0.0 #t -1.0 #t #f #f))
    ("normalize rms, max attenuation -20" ,(normalize-effect src 0.05 'rms #f -20.0 #f #f #t #f)
     normalize (1 0.05 1 #f 0.0 #t -20.0 #f 0.0 #f #t #f))
    ("normalize unknown mode, max gain" ,(normalize-effect src 2.0 'loudest 3.0 #f #f #f #f #f)
     normalize (1 2.0 0 #t 3.0 #f 0.0 #f 0.0 #f #f #f))
    ("remove-dc" ,(remove-dc-effect src) normalize (2 0.0 0 #f 0.0 #f 0.0 #f 0.0 #f #f #f))
    ("reverse" ,(reverse-effect src) reverse ())
    ("frame-rate conversion" ,(frame-rate-convertion-effect src 11025.0) frame-rate-convertion (11025.0))
    ("frame-rate changer" ,(frame-rate-changer-effect src 16000.0) frame-rate-changer (16000.0))
    ("pitch and speed" ,(dirac-effect src 2.0 1200.0 -1200.0 3 1) pitch-speed (0.5 2.0 1 0.5 3 #f 440.0 0.0))
    ("pitch correction" ,(dirac-pitch-correction-effect src 2 432.0 0.1)
     pitch-speed (1.0 1.0 2 1.0 3 #t 432.0 0.1))))

(for-each
 (lambda (c)
   (let* ((name (car c)) (node (cadr c))
          (expected (test-render (test-native-node (caddr c) src (cadddr c))))
          (got (test-render node)))
     (test-assert (string-append name ": renders") (pair? expected))
     (test-equal (string-append name ": same samples as the native node") expected got)
     (test-equal (string-append name ": the rebuilt saved form renders the same") got
       (test-render (rebuilt node src)))))
 native-cases)

(test-group "mix and merge"
  (let ((mixed (mix-effect src other)))
    (test-equal (test-render mixed) (test-render (rebuilt mixed src other)))
    (test-assert "the sum of the two"
      (every (lambda (m a b) (< (abs (- (f32vector-ref m 100) (+ (f32vector-ref a 100) (f32vector-ref b 100)))) 1e-6))
             (test-render mixed) (test-render src) (test-render other))))
  (let ((merged (merge-effect src other 1000)))
    (test-equal '(6400 6400) (channel-lengths merged))
    (test-equal (test-render merged) (test-render (rebuilt merged src other)))))

(test-group "wave generator settings"
  (test-equal "square is not a kind: sine" '(0 440.0 880.0 0.5 #f)
    (test-wave-params (new-wave-generator-params 'square 440.0 880.0 0.5 #f)))
  (test-equal '(5 100.0 100.0 1.0 #t) (test-wave-params (make-wave-generator-params 'pink-noise 100 100 1 #t)))
  (test-equal 'wrong-type-arg (raised-key (lambda () (make-wave-generator-params "sine" 1.0 1.0 1.0 #t))))
  (let* ((p (make-wave-generator-params 'sine 1000.0 1000.0 1.0 #t))
         (clone (wave-generator-params-clone-params p))
         (on-p (wave-generator-effect 8000.0 1 800 p #f))
         (on-clone (wave-generator-effect 8000.0 1 800 clone #f))
         (before (test-render on-p)))
    (test-equal before (test-render on-clone))
    (wave-generator-params-set-frequency p 250.0)
    (wave-generator-params-set-kind p 'triangle)
    (wave-generator-params-set-amplitude p 0.5)
    (wave-generator-params-set-end-frequency p 250.0)
    (wave-generator-params-set-adjust-frequency p #f)
    (test-equal '(2 250.0 250.0 0.5 #f) (test-wave-params p))
    (test-equal "the clone keeps its own record" '(0 1000.0 1000.0 1.0 #t) (test-wave-params clone))
    (test-equal "a node built on the clone does not change" before
      (test-render (wave-generator-effect 8000.0 1 800 clone #f)))
    (test-assert "a node built on the original changes"
      (not (equal? before (test-render (wave-generator-effect 8000.0 1 800 p #f)))))
    (test-equal (test-render on-clone) (test-render (rebuilt on-clone))))
  (test-equal "invalid null reference for argument 4 of type 'wave_generator_params'"
    (raised-message (lambda () (wave-generator-effect 8000.0 1 10 '() #f)))))

(test-group "sox renders the same"
  (let* ((in (sox-file "long.wav" '("-r" "8000" "-c" "1" "-e" "floating-point" "-b" "32")
                       '("synth" "7" "sine" "300-900" "gain" "-6")))
         (node (test-sound-file-node in))
         (cut (fixture-path "cut.wav"))
         (reversed (fixture-path "reversed.wav"))
         (tone (fixture-path "tone.wav")))
    (run "sox" "-D" in cut "trim" "1" "=2" "=5" "=6")
    (run "sox" "-D" in reversed "reverse")
    ;; The rate goes on the input side: sox would otherwise resample its own tone.
    (run "sox" "-D" "-r" "44100" "-c" "1" "-n" "-e" "floating-point" "-b" "32" tone "synth" "1" "sine" "440")
    (test-equal "extract 1-2 s and 5-6 s" (test-render (test-sound-file-node cut))
      (test-render (extract-effect node (deserialize-selection '(((8000 . 16000) (40000 . 48000)))))))
    (test-equal "reverse" (test-render (test-sound-file-node reversed)) (test-render (reverse-effect node)))
    (test-assert "a sine within 1e-6"
      (< (max-difference (test-render (test-sound-file-node tone))
                         (test-render (wave-generator-effect 44100.0 1 44100
                                                             (make-wave-generator-params 'sine 440.0 440.0 1.0 #t) #f)))
         1e-6))))

(test-group "rearranging nodes"
  (let ((three (silence-effect 8000.0 3 1000))
        (piece (lambda (num chan dep-pos dest-pos duration)
                 `((dep-num . ,num) (dep-chan . ,chan) (dep-pos . ,dep-pos) (dest-pos . ,dest-pos)
                   (duration . ,duration)))))
    (test-equal "extract on three channels with one selected" '(100 0 0)
      (channel-lengths (extract-effect three (deserialize-selection '(((0 . 100)))))))
    ;; The channel gets 30 frames, from the last piece, and the node refuses
    ;; the first piece, which does not fit in them.
    (test-equal "combine: the last piece ends the channel"
      '(pn-error "combine-effect" "The pieces cannot be combined: a piece of channel 0 does not fit at 0 (100 frames from 0).")
      (list-head (raised (lambda () (combine-effect (list src) (list (list (piece 0 0 0 0 100) (piece 0 0 0 10 20))))))
                 3))
    (test-equal '(30)
      (channel-lengths (combine-effect (list src) (list (list (piece 0 0 0 0 10) (piece 0 0 0 10 20))))))
    (test-equal "combine: a channel without pieces is empty" '(0 50)
      (channel-lengths (combine-effect (list src) (list '() (list (piece 0 1 0 0 50))))))
    (test-equal "combine with frame counts" '(70 50)
      (channel-lengths (combine-effect (list src) (list (list (piece 0 1 0 0 50)) (list (piece 0 0 0 0 50)))
                                       '(70 50))))
    (let ((swapped (combine-effect (list src) (list (list (piece 0 1 0 0 3200)) (list (piece 0 0 0 0 3200))))))
      (test-equal (reverse (test-render src)) (test-render swapped))
      (test-equal 2 (combine-effect-combination-count swapped))
      (test-equal "extracted channels flatten into one combination" 1
        (combine-effect-combination-count (channel-extractor-effect swapped '(1)))))
    (test-equal "unknown keys are skipped" '(5)
      (channel-lengths (combine-effect (list src) (list (list (cons '(colour . 3) (piece 0 0 0 0 5)))))))
    (test-equal 'wrong-type-arg
      (raised-key (lambda () (combine-effect (list src) (list (list '(("dep-num" . 0) (duration . 5))))))))
    (test-equal "channel extractor" (list (cadr (test-render src)))
      (test-render (channel-extractor-effect src '(1))))
    (test-equal "a channel beyond the node is refused" 'pn-error
      (raised-key (lambda () (channel-extractor-effect src '(2)))))))

(test-group "silence forms"
  (for-each
   (lambda (c)
     (test-equal (car c) (cadr c) (channel-lengths (caddr c)))
     (test-equal (car c) (cadddr c) (sound-effect-frame-rate (caddr c))))
   `(("rate and lengths" (100 200) ,(silence-effect 48000.0 '(100 200)) 48000.0)
     ("rate, channels and frames" (100 100) ,(silence-effect 48000.0 2 100) 48000.0)
     ("like a node" (3200 3200) ,(silence-effect src) 8000.0)
     ("a node's selection" (3200 3200) ,(silence-effect src (deserialize-selection '(((0 . 10)) ()))) 8000.0)))
  (let ((silenced (test-render (silence-effect src (deserialize-selection '(((0 . 10)) ())))))
        (original (test-render src)))
    (test-equal 0.0 (f32vector-ref (car silenced) 5))
    (test-equal (f32vector-ref (car original) 20) (f32vector-ref (car silenced) 20))
    (test-equal (cadr original) (cadr silenced)))
  (test-equal "No matching method for generic function `silence_effect'"
    (raised-message (lambda () (silence-effect src '(1 2)))))
  (test-equal 'wrong-type-arg (raised-key (lambda () (silence-effect 8000.0 '(1 x))))))

(test-group "pitch and speed settings"
  (for-each
   (lambda (c)
     (test-equal (format #f "speed ~a pitch ~a formant ~a" (car c) (cadr c) (caddr c))
       (cadddr c) (list-head (test-pitch-speed-params (dirac-effect src (car c) (cadr c) (caddr c) 5 2)) 5)))
   '((0.05 0.0 0.0 (10.0 1.0 2 1.0 5))
     (20.0 0.0 0.0 (0.1 1.0 2 1.0 5))
     (2.0 1200.0 -1200.0 (0.5 2.0 2 0.5 5))
     (1.0 -1200.0 1200.0 (1.0 0.5 2 2.0 5)))))

(test-group "settings changed in place"
  (let ((amp (amplify-effect src 0.5)) (rev (reverse-effect src)) (ps (dirac-pitch-correction-effect src 1 440.0 0.0)))
    (amplify-effect-set-gain amp 0.25)
    (test-equal 0.25 (test-amplify-gain amp))
    (test-equal (test-render (test-native-node 'amplify src '(0.25))) (test-render (amplify-effect src 0.25)))
    (dirac-effect-set-params ps 2.0 0.0 0.0 3 1)
    (test-equal "set-params leaves pitch correction" '(0.5 1.0 1 1.0 3 #f 440.0 0.0) (test-pitch-speed-params ps))
    (let ((before (test-render rev)))
      (test-equal (if #f #f) (amplify-effect-set-gain rev 3.0))
      (dirac-effect-set-params rev 2.0 0.0 0.0 3 1)
      (test-equal "mutators on another node change nothing" before (test-render rev)))
    (test-equal 0 (combine-effect-combination-count rev))))

(test-group "settings changed while another thread renders"
  (let ((amp (amplify-effect src 0.5)) (ps (dirac-effect src 1.0 0.0 0.0 3 1)))
    (test-start-reading amp)
    (for-each (lambda (i) (amplify-effect-set-gain amp (/ i 100.0))) (iota 200))
    (test-assert (> (test-stop-reading) 0))
    (test-start-reading ps)
    (for-each (lambda (i) (dirac-effect-set-params ps (+ 1.0 (/ i 100.0)) i 0.0 3 1)) (iota 50))
    (test-assert (> (test-stop-reading) 0))))

(test-group "saved nodes that cannot be rebuilt"
  (for-each
   (lambda (c)
     (let ((r (raised (lambda () (deserialize-effect (cadr c) (list src))))))
       (test-equal (car c) 'pn-error (car r))
       (test-equal (car c) "deserialize-effect" (cadr r))
       (test-assert (car c) (string-contains (caddr r) (caddr c)))))
   '(("no value" () "")
     ("an unknown id" ((id . "no-such-node")) "no deserializing function"))))

(test-group "noise profiles"
  (let* ((noise (sox-node "noise.wav" '("-r" "8000" "-c" "2" "-e" "floating-point" "-b" "32")
                          '("synth" "0.5" "whitenoise" "gain" "-30")))
         (profile (get-noise-profile noise)))
    (test-equal 2 (length profile))
    (test-assert (every (lambda (ch) (and (pair? ch) (every real? ch))) profile))
    (let ((cleaned (remove-noise noise profile 0.3)))
      (test-equal '(4000 4000) (channel-lengths cleaned))
      (test-equal (test-render cleaned) (test-render (rebuilt cleaned noise))))
    (test-equal "a node that cannot be read" '(pn-error "get-noise-profile")
      (list-head (raised (lambda () (get-noise-profile (test-failing-node 1 8000.0 100)))) 2))))

(test-group "files read into nodes"
  (let* ((wav (sox-file "file.wav" '("-r" "22050" "-c" "2" "-b" "16") '("synth" "1.3" "sine" "440" "gain" "-6")))
         (flac (fixture-path "file.flac")) (mp3 (fixture-path "file.mp3")) (ogg (fixture-path "file.ogg")))
    (run "flac" "-s" "-f" "-o" flac wav)
    (run "lame" "--quiet" wav mp3)
    (run "oggenc" "-Q" "-o" ogg wav)
    (for-each
     (lambda (c)
       (let* ((path (car c)) (node (load-file-effect path)) (lengths (channel-lengths node)))
         (test-equal path (tool-number "soxi" "-c" path) (sound-effect-channel-count node))
         (test-equal path (tool-number "ffprobe" "-v" "error" "-select_streams" "a:0" "-show_entries"
                                       "stream=channels" "-of" "default=nw=1:nk=1" path)
           (sound-effect-channel-count node))
         (test-equal path (exact->inexact (tool-number "soxi" "-r" path)) (sound-effect-frame-rate node))
         (test-equal path (tool-number "ffprobe" "-v" "error" "-select_streams" "a:0" "-show_entries"
                                       "stream=sample_rate" "-of" "default=nw=1:nk=1" path)
           (inexact->exact (sound-effect-frame-rate node)))
         ;; soxi estimates an MP3's length; the file it was encoded from has the true one.
         (test-assert path (<= (abs (- (tool-number "soxi" "-s" (if (zero? (cadr c)) path wav)) (car lengths)))
                               (cadr c)))
         (test-equal path (get-file-channel-count path) (sound-effect-channel-count node))
         (test-equal (string-append path ": streamed") (test-render node)
           (test-render (load-file-effect path #t #t)))))
     `((,wav 0) (,flac 0) (,mp3 1152) (,ogg 0))))
  (let ((cued (fixture-path "cued.wav")))
    (test-assert (test-write-cue-wav cued 8000 4000 '(100 2500)))
    (test-equal "cue points as markers" '(100 2500) (map car (sound-effect-list-markers (load-file-effect cued)))))
  (let ((missing (in-fixture-dir "missing.wav")))
    (test-present-error-calls)
    (test-equal "quiet" `(error-load-file "load-file-effect" "Failed loading file \"~A\": ~A"
                                          (,missing "File does not exist.") #f)
      (raised (lambda () (load-file-effect missing #t))))
    (test-equal `(error-load-file "load-file-effect" "Failed loading file \"~A\": ~A"
                                  (,missing "File does not exist.") #f)
      (raised (lambda () (get-file-channel-count missing))))
    (pump-main-loop-until (const #f) 0.1)
    (test-equal "no box when quiet" '() (test-present-error-calls))
    (test-equal `(error-load-file "load-file-effect" "Failed loading file \"~A\": ~A"
                                  (,missing "File does not exist.") #f)
      (raised (lambda () (load-file-effect missing))))
    (test-equal "the box waits for the main loop" '() (test-present-error-calls))
    (pump-main-loop-until (const #f) 0.1)
    (test-equal "one box, after the call" (list (cons missing #f)) (test-present-error-calls)))
  (test-equal "No matching method for generic function `load_file_effect'"
    (raised-message (lambda () (load-file-effect "x.wav" 1)))))

(test-group "streaming always fails"
  (test-equal '(error-streaming-file "stream-file-effect" "Failed streaming file." #f #f)
    (raised (lambda () (stream-file-effect (test-recording-task) 1.0)))))

(test-end "effect constructors")
(remove-fixtures)
