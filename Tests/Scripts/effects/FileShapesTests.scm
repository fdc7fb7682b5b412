;;; Insert File and Mix In File with a file of another frame rate or channel
;;; count: the file goes in as sox itself converts it (rate -v -s, channels
;;; mixed down or repeated), never at the wrong speed, and the document's
;;; own sound stays where it was.

(load (string-append (dirname (current-filename)) "/support/files.scm"))

(test-begin "file shapes")

;; A tone of `channels` channels, each its own frequency, so that a channel
;; taken from the wrong place shows.
(define (shaped-tone name rate channels seconds base)
  (let ((path (scratch-file name)))
    (apply run "sox" "-D" "-n" "-r" (number->string rate) "-b" "16" "-c" (number->string channels) path
           "synth" seconds
           (append-map (lambda (c) (list "sine" (number->string (+ base (* 110 c))))) (iota channels)))
    (run "sox" "-D" path (scratch-file "quiet.wav") "gain" "-9")
    (rename-file (scratch-file "quiet.wav") path)
    path))

;; The file as sox makes it of the document's rate and channel count.
(define (sox-converted file rate channels)
  (let ((path (scratch-file "sox-converted.wav")))
    (run "sox" "-D" file "-b" "16" path "channels" (number->string channels)
         "rate" "-v" "-s" (number->string rate))
    path))

;; Frames [from, from + count) of interleaved samples.
(define (frames samples channels from count)
  (take (drop samples (* channels from)) (* channels count)))

(define (close? a b tolerance)
  (and (= (length a) (length b))
       (every (lambda (x y) (<= (abs (- x y)) tolerance)) a b)))

(define (largest-difference a b)
  (fold (lambda (x y m) (max m (abs (- x y)))) 0 a b))

;; (effect document-rate document-channels file-rate file-channels)
(define cases
  '((insert-file 44100 1 44100 2)
    (insert-file 44100 2 22050 1)
    (insert-file 48000 2 44100 2)
    (mix-file 44100 1 22050 1)
    (mix-file 44100 2 22050 2)
    (mix-file 22050 1 48000 2)
    (mix-file 44100 2 44100 1)
    (mix-file 44100 2 16000 3)))

(define insert-at 1000)

(for-each
 (lambda (c)
   (let* ((effect (car c)) (rate (list-ref c 1)) (channels (list-ref c 2))
          (file-rate (list-ref c 3)) (file-channels (list-ref c 4))
          (name (format #f "~a: ~a Hz × ~a into ~a Hz × ~a" effect file-rate file-channels rate channels))
          (document (shaped-tone "document.wav" rate channels "0.6" 300))
          (file (shaped-tone "file.wav" file-rate file-channels "0.3" 500))
          (node (loaded document))
          (made (effect-node (effect-entry-by-id effect) `((path . ,file)) node (new-selection) insert-at))
          (ours (samples-16 (exported made "made.wav" '(wave (bit-depth . 16)))))
          (mine (samples-16 document))
          (theirs (samples-16 (sox-converted file rate channels)))
          (document-frames (quotient (length mine) channels))
          (file-frames (quotient (length theirs) channels)))
     (test-group name
       (test-equal "the document's rate" (exact->inexact rate) (sound-effect-frame-rate made))
       (test-equal "the document's channels" channels (sound-effect-channel-count made))
       (case effect
         ((insert-file)
          (let ((inserted (- (quotient (length ours) channels) document-frames)))
            (test-assert (format #f "as many frames as sox makes (~a, sox ~a)" inserted file-frames)
              (<= (abs (- inserted file-frames)) 1))
            (test-equal "before the insertion: the document" (frames mine channels 0 insert-at)
              (frames ours channels 0 insert-at))
            (test-equal "after it: the rest of the document"
              (frames mine channels insert-at (- document-frames insert-at))
              (frames ours channels (+ insert-at inserted) (- document-frames insert-at)))
            (let ((got (frames ours channels insert-at (min inserted file-frames)))
                  (want (frames theirs channels 0 (min inserted file-frames))))
              (test-assert (format #f "inserted: sox's conversion (off by ~a)" (largest-difference got want))
                (close? got want 2)))))
         ((mix-file)
          (test-equal "the document's length" (length mine) (length ours))
          (test-equal "before the insert position: the document alone" (frames mine channels 0 insert-at)
            (frames ours channels 0 insert-at))
          (let* ((span (min file-frames (- document-frames insert-at)))
                 (added (map - (frames ours channels insert-at span) (frames mine channels insert-at span)))
                 (want (frames theirs channels 0 span)))
            (test-assert (format #f "added at the insert position: sox's conversion (off by ~a)"
                                 (largest-difference added want))
              (close? added want 2)))
          ;; A frame of slack where sox's length and ours may differ by one.
          (let ((after (+ insert-at file-frames 1)))
            (test-equal "after the file: the document alone"
              (frames mine channels after (- document-frames after))
              (frames ours channels after (- document-frames after)))))))))
 cases)

(remove-scratch)
(test-end "file shapes")
