;;; Batches and effect stacks: lists of effects kept in files, applied to
;;; sounds without opening them as documents. Both files are data, read with
;;; `read` and never evaluated; anything outside the forms below is refused.
;;;
;;; A batch (".pnbatch"): the effects, in order, then the export description
;;; (the same one the export settings use: a file type and its settings):
;;;
;;;   (batch
;;;    (name "louder")                      ; optional, else the file's name
;;;    (effects (gain 6.0) (reverse))       ; optional, none by default
;;;    (format flac (bit-depth . 16)))      ; required
;;;
;;; An effect stack (".stack"): the same without the export,
;;;
;;;   (effect-stack (name "warm") (effects (gain -3.0) (remove-dc)))
;;;
;;; Effects: (gain DB) with -96 <= DB <= 96, (reverse), (remove-dc).
;;;
;;; Running a batch on FILE writes FOLDER/STEM-NAME.EXT beside it, EXT being
;;; the export type's extension; the input itself is never written.

;; The file types a batch may export to, and their extensions.
(define batch-export-extensions
  '((wave . "wav") (aiff . "aiff") (aifc . "aifc") (au . "au") (caf . "caf") (flac . "flac")
    (ogg . "ogg") (opus . "opus") (mp3 . "mp3") (mp2 . "mp2") (m4a . "m4a") (wavpack . "wv")
    (wave64 . "w64") (rf64 . "wav")))

;; Export settings whose values are of these kinds; others are refused.
(define batch-format-keys
  `((codec . ,symbol?) (bit-depth . ,exact-integer?) (vbr . ,boolean?) (joint-stereo . ,boolean?)
    (quality . ,exact-integer?) (bitrate . ,exact-integer?) (vbr-quality . ,exact-integer?)
    (compression-level . ,exact-integer?) (keep-foreign-metadata . ,boolean?)
    (floating-point . ,boolean?)))

(define (batch-error path text . args)
  (scm-error 'batch-error "batch" "~A: ~A"
             (list path (apply format #f text args)) #f))

(define (valid-effect? effect)
  (and (pair? effect)
       (list? effect)
       (case (car effect)
         ((gain) (and (= 2 (length effect))
                      (real? (cadr effect))
                      (<= -96 (cadr effect) 96)))
         ((reverse remove-dc) (null? (cdr effect)))
         (else #f))))

(define (valid-format? description)
  (and (pair? description)
       (list? description)
       (assq (car description) batch-export-extensions)
       (and-map (lambda (setting)
                  (and (pair? setting)
                       (let ((kind (assq (car setting) batch-format-keys)))
                         (and kind ((cdr kind) (cdr setting))))))
                (cdr description))))

;; A file name made only of letters, digits, space, "_", "-" and "." that is
;; not hidden: safe as a part of a file name.
(define (safe-name? name)
  (and (string? name)
       (not (string-null? name))
       (< (string-length name) 100)
       (not (string-prefix? "." name))
       (string-every (lambda (c) (or (char-alphabetic? c) (char-numeric? c) (memv c '(#\space #\_ #\- #\.))))
                     name)))

(define (file-stem path)
  (let* ((base (basename path))
         (dot (string-rindex base #\.)))
    (if (and dot (> dot 0)) (substring base 0 dot) base)))

;; The fields of a tagged list (TAG (KEY VALUE ...) ...), each key at most once.
(define (tagged-fields path datum tag allowed)
  (unless (and (pair? datum) (eq? (car datum) tag) (list? datum))
    (batch-error path "not a ~a file" tag))
  (let loop ((fields (cdr datum)) (seen '()))
    (unless (null? fields)
      (let ((field (car fields)))
        (unless (and (pair? field) (list? field) (memq (car field) allowed))
          (batch-error path "unknown field ~s" field))
        (when (memq (car field) seen)
          (batch-error path "field ~a given twice" (car field)))
        (loop (cdr fields) (cons (car field) seen)))))
  (cdr datum))

(define (field fields key default)
  (let ((entry (assq key fields)))
    (if entry (cdr entry) default)))

;; The checked batch or stack of `datum`, read from `path`, as an association
;; list with the keys name, effects and (batches only) format.
(define (parse-effect-file path datum tag)
  (let* ((fields (tagged-fields path datum tag (if (eq? tag 'batch) '(name effects format) '(name effects))))
         (names (field fields 'name (list (file-stem path))))
         (effects (field fields 'effects '()))
         (format-description (field fields 'format #f)))
    (unless (and (= 1 (length names)) (safe-name? (car names)))
      (batch-error path "the name must be one string of letters, digits, spaces, \"_\", \"-\" or \".\""))
    (for-each (lambda (effect)
                (unless (valid-effect? effect)
                  (batch-error path "unknown or malformed effect ~s" effect)))
              effects)
    (when (eq? tag 'batch)
      (unless (and format-description (valid-format? format-description))
        (batch-error path "missing or unknown export format ~s" format-description)))
    `((name . ,(car names)) (effects . ,effects)
      ,@(if (eq? tag 'batch) `((format . ,format-description)) '()))))

(define (read-batch path) (parse-effect-file path (read-data-file path) 'batch))
(define (read-effect-stack path) (parse-effect-file path (read-data-file path) 'effect-stack))

;; The batch or stack as the file it is installed as.
(define (effect-file-text parsed tag)
  (call-with-output-string
   (lambda (port)
     (write `(,tag (name ,(assq-ref parsed 'name))
                   (effects ,@(assq-ref parsed 'effects))
                   ,@(if (eq? tag 'batch) `((format ,@(assq-ref parsed 'format))) '()))
            port)
     (newline port))))

(define (batches-folder) (subfolder-of-prefs "Batches"))
(define (effect-stacks-folder) (subfolder-of-prefs "Effect Stacks"))
(define (subfolder-of-prefs name)
  (let ((folder (string-append (current-prefs-folder) "/" name)))
    (make-folders folder)
    folder))

(define (installed-batch-path name)
  (string-append (batches-folder) "/" name ".pnbatch"))

;; The batch a command line names: a path to a file, else the name of an
;; installed batch.
(define (batch-path-for name)
  (if (or (string-index name #\/) (string-suffix? ".pnbatch" name))
      name
      (and (safe-name? name) (installed-batch-path name))))

;; The effects applied to `node`, in order.
(define (apply-effects node effects)
  (if (null? effects)
      node
      (apply-effects
       (let ((effect (car effects)))
         (case (car effect)
           ((gain) (amplify-effect node (expt 10.0 (/ (cadr effect) 20.0))))
           ((reverse) (reverse-effect node))
           ((remove-dc) (remove-dc-effect node))))
       (cdr effects))))

(define (batch-output-path input batch)
  (let ((folder (dirname input))
        (extension (assq-ref batch-export-extensions (car (assq-ref batch 'format)))))
    (string-append folder "/" (file-stem input) "-" (assq-ref batch 'name) "." extension)))

;; Applies the batch to one file; #f when done, else the error text.
(define (apply-batch-to-file batch input)
  (let ((output (batch-output-path input batch)))
    (cond ((not (file-exists? input)) (string-append "no such file: " input))
          ((and (file-exists? output)
                (string=? (canonicalize-path input) (canonicalize-path output)))
           (string-append "the output would replace the input: " output))
          (else
           (catch #t
             (lambda ()
               (let* ((node (apply-effects (load-file-effect input #t) (assq-ref batch 'effects)))
                      (failure (sound-effect-export-sound node output
                                                          (writer-format-settings (assq-ref batch 'format)))))
                 ;; A result past full scale is written clipped: said on a
                 ;; line of its own, the file stays done.
                 (when (and (not failure) (batch-raises-level? batch))
                   (let ((clipping (analysis-clipping (analyze node #t))))
                     (when clipping
                       (batch-report "~a: the result clips: ~a" output (clipping-text clipping)))))
                 ;; The exporters' lines follow one another, the first
                 ;; one after the path.
                 (and failure
                      (let ((text (string-trim-both failure)))
                        (string-append output ": "
                                       (if (string-null? text)
                                           "the file could not be written (the exporter gave no reason)"
                                           text))))))
             (lambda (key . args)
               (let ((text (error-text key args)))
                 (string-append input ": " (if (string-null? text) (format #f "failed (~a)" key) text)))))))))

;; A gain above 0 dB, or a DC offset taken away, can take samples past full scale.
(define (batch-raises-level? batch)
  (any (lambda (effect)
         (case (car effect)
           ((gain) (> (cadr effect) 0))
           ((remove-dc) #t)
           (else #f)))
       (assq-ref batch 'effects)))

;; An error's message as the handler would print it, on one line. The
;; program's own keys (error-load-file ...) have no printer of their own:
;; their message, with its arguments, says more than "Throw to key".
(define (error-text key args)
  (let ((printed (string-trim-right
                  (call-with-output-string (lambda (port) (print-exception port #f key args))))))
    (if (and (string-prefix? "Throw to key" printed)
             (= (length args) 4) (string? (cadr args)) (list? (caddr args)))
        (catch #t
          (lambda () (apply format #f (cadr args) (caddr args)))
          (lambda ignored printed))
        printed)))
