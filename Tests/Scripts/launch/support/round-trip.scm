;;; Loaded by FileRoundTripTests.cpp after a prelude that defines
;;; `round-trip-report` (a file to write), `round-trip-folder` (where the
;;; pictures the program read are copied) and `round-trip-jobs`: a list of
;;; (source markers output format), markers being #f to keep those read and
;;; output #f for a source that is only read. Every job goes the scripts'
;;; export road: load-file-effect, the markers, sound-effect-export-sound with
;;; the writer's settings; a format given by its name ("WAV") takes the
;;; settings a save in the window starts with. What the program reads of each source and each
;;; output is written as tab-separated lines: PATH, a key, values.

(use-modules (ice-9 format))

(define (one-line text)
  (string-map (lambda (c) (if (memv c '(#\newline #\return #\tab)) #\space c)) text))

(define (report port path . fields)
  (display path port)
  (for-each (lambda (field) (display #\tab port) (display (one-line (format #f "~a" field)) port)) fields)
  (newline port))

(define picture-count 0)

;; The artwork comes as an image cache file (MIME type, NUL, the bytes) or
;; as an image whose cache file names the same content.
(define (copy-artwork value)
  (let ((cache (if (string? value) value (image-image-cache-file value))))
    (set! picture-count (+ picture-count 1))
    (let ((copy (string-append round-trip-folder "/artwork-" (number->string picture-count))))
      (copy-file cache copy)
      copy)))

(define (report-reading port path)
  (catch #t
    (lambda ()
      (let ((node (load-file-effect path)))
        (report port path "frames" (sound-effect-max-frame-count node))
        (report port path "channels" (sound-effect-channel-count node))
        (report port path "rate" (sound-effect-frame-rate node))
        (for-each (lambda (marker) (report port path "marker" (car marker) (cdr marker)))
                  (sound-effect-list-markers node))
        (for-each (lambda (entry)
                    (case (car entry)
                      ((artwork) (report port path "artwork" (copy-artwork (cdr entry))))
                      ((bwf sound-miner) #t)
                      (else (report port path "tag" (car entry) (cdr entry)))))
                  (sound-effect-get-metadata node))
        node))
    (lambda (key . args)
      (report port path "read-error" (error-text key args))
      #f)))

(define sources (make-hash-table))

;; Each source is read and reported once, however many jobs export it.
(define (source-node port path)
  (or (hash-ref sources path)
      (let ((node (report-reading port path)))
        (hash-set! sources path node)
        node)))

(define (run-job port job)
  (let ((source (car job)) (markers (cadr job)) (output (caddr job)) (description (cadddr job)))
    (let ((node (source-node port source)))
      (when (and node output)
        (catch #t
          (lambda ()
            (let* ((marked (if markers (sound-effect-set-markers node markers) node))
                   (settings (if (string? description) (format-settings-for description node) description))
                   (failure (sound-effect-export-sound marked output (writer-format-settings settings))))
              (report port output "export" (if failure (string-trim-both failure) "ok"))
              (unless failure
                (report-reading port output))))
          (lambda (key . args)
            (report port output "export" (error-text key args))))))))

(call-with-output-file round-trip-report
  (lambda (port)
    (for-each (lambda (job) (run-job port job)) round-trip-jobs)
    (report port "-" "done")))
