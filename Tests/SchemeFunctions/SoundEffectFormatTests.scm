;;; What a node carries about its source: sample size and codec against
;;; ffprobe on files made here by ffmpeg, sox, flac and lame; tags, markers,
;;; the time reference and the sample size, each change giving a new node.

(use-modules (ice-9 popen) (ice-9 rdelim) (ice-9 textual-ports) (srfi srfi-1))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))

;; A tool's standard output as lines; the arguments are passed as they stand.
(define (tool-lines . argv)
  (let* ((port (apply open-pipe* OPEN_READ argv))
         (lines (let loop ((acc '()))
                  (let ((line (read-line port)))
                    (if (eof-object? line) (reverse acc) (loop (cons line acc)))))))
    (close-pipe port)
    lines))
(define (run . argv)
  (unless (zero? (status:exit-val (apply system* argv)))
    (error "tool failed" argv)))

;; ffprobe's key=value lines of the first audio stream and the format tags.
(define (probe path)
  (filter-map (lambda (line)
                (let ((at (string-index line #\=)))
                  (and at (cons (substring line 0 at) (substring line (+ at 1))))))
              (tool-lines "ffprobe" "-v" "error" "-select_streams" "a:0" "-show_entries"
                          "stream=codec_name,bits_per_sample,bits_per_raw_sample:format_tags"
                          "-of" "default=nw=1" path)))
(define (probed-bits info)
  (let ((raw (assoc-ref info "bits_per_raw_sample")) (plain (assoc-ref info "bits_per_sample")))
    (cond ((and raw (string->number raw)) (string->number raw))
          ((and plain (string->number plain) (positive? (string->number plain))) (string->number plain))
          (else 0))))
;; The codec symbols of what ffprobe names: a container's own plain form is none.
(define (probed-codec info)
  (let ((name (assoc-ref info "codec_name")))
    (cond ((or (string-prefix? "pcm_s" name) (string=? name "flac")) 'none)
          (else (string->symbol name)))))

(define dir (mkdtemp (string-append (or (getenv "TMPDIR") "/tmp") "/pn-node-formats-XXXXXX")))
(define (in-dir name) (string-append dir "/" name))

(run "ffmpeg" "-v" "error" "-y" "-f" "lavfi" "-i" "sine=frequency=440:duration=0.2:sample_rate=44100" "-ac" "2"
     "-metadata" "title=Tagged title" "-metadata" "artist=Some artist" "-metadata" "time_reference=44100"
     "-write_bext" "1" (in-dir "tagged.wav"))
(run "sox" "-n" "-r" "48000" "-b" "24" "-c" "1" (in-dir "plain24.wav") "synth" "0.1" "sine" "300")
(run "flac" "-s" "-f" "-o" (in-dir "deep.flac") (in-dir "plain24.wav"))
(run "lame" "--silent" (in-dir "plain24.wav") (in-dir "lossy.mp3"))
(run "ffmpeg" "-v" "error" "-y" "-f" "lavfi" "-i" "color=c=red:s=8x8" "-frames:v" "1" (in-dir "cover.png"))
(define cover-bytes
  (call-with-input-file (in-dir "cover.png") (lambda (port) (get-string-all port)) #:encoding "ISO-8859-1"))

(test-begin "node formats")

(test-group "a node not read from a file"
  (let ((e (test-source-node 2 44100.0 100)))
    (test-equal 16 (sound-effect-original-sample-size e))
    (test-equal #f (sound-effect-original-floating-point e))
    (test-equal 'none (sound-effect-original-codec e))
    (test-equal #f (sound-effect-original-is-movie e))
    (test-equal '() (sound-effect-get-metadata e))
    (test-equal 0 (sound-effect-time-reference e))))

(for-each
 (lambda (file)
   (test-group file
     (let ((e (test-file-node (in-dir file))) (info (probe (in-dir file))))
       (test-assert "read" e)
       (when e
         (test-equal (probed-bits info) (sound-effect-original-sample-size e))
         (test-equal (probed-codec info) (sound-effect-original-codec e))
         (test-equal #f (sound-effect-original-is-movie e))))))
 '("tagged.wav" "deep.flac" "lossy.mp3"))

(test-group "metadata"
  (let* ((tagged (sound-effect-update-metadata (test-file-node (in-dir "tagged.wav"))
                                               '((title . "Tagged title") (artist . "Some artist"))))
         (plain (test-source-node 2 44100.0 100))
         (same (sound-effect-update-metadata tagged '((title . "Tagged title"))))
         (renamed (sound-effect-update-metadata tagged '((title . "New") (track . 3)))))
    (test-assert "no entries: the node itself" (sound-effect-same-effect (sound-effect-update-metadata tagged '()) tagged))
    (test-assert "an equal title: the node itself" (sound-effect-same-effect same tagged))
    (test-assert (not (sound-effect-same-effect renamed tagged)))
    (test-assert (sound-effect-same-audio renamed tagged))
    (test-equal "New" (assq-ref (sound-effect-get-metadata renamed) 'title))
    (test-equal 3 (assq-ref (sound-effect-get-metadata renamed) 'track))
    (test-equal "the old node keeps its tags" "Tagged title" (assq-ref (sound-effect-get-metadata tagged) 'title))
    (test-equal "a bad entry changes nothing" 'wrong-type-arg
      (raised-key (lambda () (sound-effect-update-metadata tagged '((title . 5))))))
    (let ((copied (sound-effect-update-metadata plain (sound-effect-get-metadata renamed))))
      (test-equal "round trip" (sound-effect-get-metadata renamed) (sound-effect-get-metadata copied))
      (test-assert (sound-effect-same-audio copied plain)))
    (let ((cleared (sound-effect-clear-metadata plain)))
      (test-assert "always a new node" (not (sound-effect-same-effect cleared plain)))
      (test-assert (assq 'imported-format (sound-effect-serialize cleared)))
      (test-assert (assq 'metadata-diff (sound-effect-serialize cleared)))
      (test-assert "a marker node saves no format"
        (not (assq 'imported-format (sound-effect-serialize (sound-effect-set-markers plain '()))))))
    (let* ((deep (test-file-node (in-dir "deep.flac")))
           (copied (sound-effect-copy-metadata deep renamed)))
      (test-equal 24 (sound-effect-original-sample-size copied))
      (test-equal "New" (assq-ref (sound-effect-get-metadata copied) 'title))
      (test-equal "invalid null reference for argument 2 of type 'sound_effect'"
        (raised-message (lambda () (sound-effect-copy-metadata deep '())))))))

(test-group "artwork"
  (let* ((e (test-source-node 1 8000.0 10))
         (with (sound-effect-update-metadata e `((artwork . ("image/png" . ,cover-bytes)))))
         (artwork (assq-ref (sound-effect-get-metadata with) 'artwork)))
    (test-assert "a picture comes back" artwork)
    (test-equal '() (sound-effect-get-metadata e))
    (let ((again (sound-effect-update-metadata (test-source-node 1 8000.0 10) (sound-effect-get-metadata with))))
      (test-equal "and goes in again" (sound-effect-get-metadata with) (sound-effect-get-metadata again)))))

(test-group "sample size"
  (let* ((e (test-source-node 1 8000.0 10)) (wide (sound-effect-update-sample-size e 24)))
    (test-assert (sound-effect-same-effect (sound-effect-update-sample-size e 16) e))
    (test-equal 24 (sound-effect-original-sample-size wide))
    (test-equal 16 (sound-effect-original-sample-size e))))

;; (name node-rate source-rate stored reads update-with stores reads-after)
(define time-cases
  '(("48000 over 44100" 48000.0 44100.0 44100 48000 96000 88200 96000)
    ("the default record counts seconds" 44100.0 1.0 0 0 100000 2 88200)))

(for-each
 (lambda (c)
   (apply (lambda (name rate source stored reads with stores after)
            (test-group name
              (let* ((e (test-timed-node rate source stored)) (updated (sound-effect-update-time-reference e with)))
                (test-equal reads (sound-effect-time-reference e))
                (test-assert "an unchanged value: the node itself"
                  (sound-effect-same-effect (sound-effect-update-time-reference e reads) e))
                (test-equal after (sound-effect-time-reference updated))
                (test-equal stores (inexact->exact (round (/ (* (sound-effect-time-reference updated) source) rate)))))))
          c))
 time-cases)

(test-group "markers"
  (let* ((e (sound-effect-set-markers-and-speech (test-source-node 1 8000.0 1000) '((100 . "Intro") (50 . "\"hello"))))
         (one (sound-effect-set-markers e '((10 . "Only"))))
         (alone (sound-effect-set-markers-and-speech e '((10 . "Only")))))
    (test-equal '((100 . "Intro")) (sound-effect-list-markers e))
    (test-equal '((50 . "\"hello")) (sound-effect-list-speech-markers e))
    (test-equal '((50 . "\"hello") (100 . "Intro")) (sound-effect-list-markers-and-speech e))
    (test-assert (sound-effect-has-speech-markers e))
    (test-equal "set-markers keeps speech" '((10 . "Only") (50 . "\"hello")) (sound-effect-list-markers-and-speech one))
    (test-equal "set-markers-and-speech does not" '((10 . "Only")) (sound-effect-list-markers-and-speech alone))
    (test-assert (not (sound-effect-has-speech-markers alone)))
    (test-equal "the old node keeps its markers" 2 (length (sound-effect-list-markers-and-speech e)))
    (test-equal "list form accepted" '((5 . "L")) (sound-effect-list-markers (sound-effect-set-markers-and-speech e '((5 "L")))))))

;; (name existing added expected-names)
(define naming-cases
  '(("an empty name" ((1 . "Marker 1") (2 . "Marker 2")) ((3 . "")) ("Marker 1" "Marker 2" "Marker 3"))
    ("P# after P1" ((1 . "P1")) ((2 . "P#")) ("P1" "P2"))
    ("two P#" ((1 . "P1")) ((2 . "P#") (3 . "P#")) ("P1" "P2" "P3"))))

(for-each
 (lambda (c)
   (let* ((e (test-source-node 1 8000.0 100))
          (named (sound-effect-set-markers e (cadr c) (caddr c))))
     (test-equal (car c) (cadddr c) (map cdr (sound-effect-list-markers named)))))
 naming-cases)

(test-group "new marker names"
  (for-each
   (lambda (c)
     (test-equal (car c) (cadr c)
       (sound-effect-new-marker-name (sound-effect-set-markers (test-source-node 1 8000.0 100) (caddr c)))))
   '(("none" "Marker 1" ())
     ("a gap" "Marker 3" ((1 . "Marker 1") (2 . "Marker 2") (3 . "Marker 4")))
     ("leading zeros" "Marker 8" ((1 . "Marker 1") (2 . "Marker 2") (3 . "Marker 3") (4 . "Marker 4")
                                  (5 . "Marker 5") (6 . "Marker 6") (7 . "Marker 007")))
     ("other text" "Marker 1" ((1 . "Marker 1x") (2 . "Take 1"))))))

(test-group "marker errors leave nothing half built"
  (let ((e (test-source-node 1 8000.0 100)))
    (test-equal 'wrong-type-arg (raised-key (lambda () (sound-effect-add-markers e '(5)))))
    (test-equal 'wrong-type-arg (raised-key (lambda () (sound-effect-set-markers-and-speech e '((1 . "a") 7)))))
    (test-equal '((3 . "x")) (sound-effect-list-markers (sound-effect-add-markers e '((3 . "x")))))
    (test-equal "No matching method for generic function `sound_effect_set_markers'"
      (raised-message (lambda () (sound-effect-set-markers e))))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (sound-effect-set-markers e '() #f #f))))))

(test-end "node formats")
(for-each (lambda (f) (delete-file (in-dir f))) '("cover.png" "tagged.wav" "plain24.wav" "deep.flac" "lossy.mp3"))
(rmdir dir)
