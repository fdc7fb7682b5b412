;;; The export settings of each file type, as the writers read them from a
;;; format value (file-type . settings), and their dialog.

(define pcm-depth-fields
  '((bit-depth "Bit depth" choice 16 (8 16 24 32))
    (floating-point "Floating point (32 bits)" boolean #f)))

;; For each file type: the settings its writer reads. Types not listed have
;; none to choose.
(define format-settings-table
  `((wave ,@pcm-depth-fields)
    (wave64 ,@pcm-depth-fields)
    (rf64 ,@pcm-depth-fields)
    (aiff ,@pcm-depth-fields)
    (aifc ,@pcm-depth-fields)
    (caf ,@pcm-depth-fields)
    (au ,@pcm-depth-fields)
    (flac (bit-depth "Bit depth" choice 16 (16 24))
          (compression-level "Compression level" integer 5 0 8)
          (keep-foreign-metadata "Keep foreign metadata" boolean #t))
    (wavpack (bit-depth "Bit depth" choice 16 (16 24 32))
             (floating-point "Floating point (32 bits)" boolean #f)
             (compression-level "Compression level" integer 1 0 3))
    (mp3 (bitrate "Bit rate" choice 192 (64 96 128 160 192 224 256 320))
         (vbr "Variable bit rate" boolean #f)
         (vbr-quality "Variable bit rate quality" integer 2 0 9)
         (quality "Encoder quality (0 best)" integer 2 0 9)
         (joint-stereo "Joint stereo" boolean #t))
    (ogg (vbr-quality "Quality" integer 5 0 10))
    (opus (bitrate "Bit rate" choice 128 (32 64 96 128 160 192 256)))
    (m4a (bitrate "Bit rate" choice 256 (64 96 128 160 192 256 320)))
    (aac (bitrate "Bit rate" choice 256 (64 96 128 160 192 256 320)))))

(define (format-settings-fields format-symbol)
  (let ((entry (assq format-symbol format-settings-table)))
    (if entry (cdr entry) '())))

;; The choices are numbers, shown and chosen as their text.
(define (numeric-choice? field)
  (and (eq? (field-kind field) 'choice) (number? (field-default field))))

(define (dialog-field field)
  (if (numeric-choice? field)
      (list (field-key field) (field-label field) 'choice
            (string->symbol (number->string (field-default field)))
            (map (lambda (n) (string->symbol (number->string n))) (car (field-options field))))
      field))

(define (dialog-value field value)
  (if (numeric-choice? field)
      (if (number? value) (string->symbol (number->string value)) value)
      value))

(define (settings-value field value)
  (if (numeric-choice? field)
      (string->number (symbol->string value))
      value))

;; The dialog's values for `settings` (an association list), and back: the
;; settings with the dialog's values in place of those the type offers;
;; other keys are kept as they were.
(define (format-settings->values format-symbol settings)
  (fields-settings->values (format-settings-fields format-symbol) settings))

(define (fields-settings->values fields settings)
  (map (lambda (field)
         (let* ((d (dialog-field field))
                (handle (assq (field-key field) settings)))
           (cons (field-key field)
                 (field-value d (if handle (dialog-value field (cdr handle)) (field-default d))))))
       fields))

(define (values->format-settings format-symbol values settings)
  (let* ((fields (format-settings-fields format-symbol))
         (chosen (map (lambda (field)
                        (let ((d (dialog-field field)))
                          (cons (field-key field)
                                (settings-value field (field-value d (assq-ref values (field-key field)))))))
                      fields)))
    (append chosen
            (filter (lambda (pair) (not (assq (car pair) chosen))) settings))))

(define (format-settings-title format-symbol)
  (string-append (string-upcase (symbol->string format-symbol)) " Settings"))

;; The export settings dialog: new settings for `format-symbol`, or #f when
;; the dialog was cancelled or the type has nothing to choose.
(define (edit-format-settings format-symbol settings)
  (let ((fields (format-settings-fields format-symbol)))
    (and (pair? fields)
         (let ((values (run-settings-dialog (format-settings-title format-symbol)
                                            (map dialog-field fields)
                                            (format-settings->values format-symbol settings))))
           (and values (values->format-settings format-symbol values settings))))))

;; What the writer is given for a format description: Ogg Vorbis is written
;; at a quality (0 to 10) unless a bit rate alone was asked for; a quality
;; kept under the key `quality` counts too. Other types go as they are.
(define (writer-format-settings description)
  (if (and (pair? description) (eq? (car description) 'ogg))
      (let* ((settings (cdr description))
             (quality (or (assq-ref settings 'vbr-quality) (assq-ref settings 'quality)))
             (vbr (let ((given (assq 'vbr settings)))
                    (if given (cdr given) (or quality (not (assq 'bitrate settings)))))))
        `(ogg ,@(filter (lambda (pair) (not (memq (car pair) '(vbr vbr-quality quality)))) settings)
              (vbr . ,(and vbr #t))
              (vbr-quality . ,(or quality 5))))
      description))
