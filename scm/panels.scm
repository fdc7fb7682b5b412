;;; The save and export panels' questions, several files opened at once, and
;;; files dropped on a wave view.

(use-modules (srfi srfi-1))

;; The format an export starts with; the last one exported after that.
(define-pref-default 'export-format "FLAC")

(define (preparing-save-panel number) #t)

;; The title the next file or folder panel shows; #f for the general one.
(define panel-title #f)

;; Runs thunk with its panels titled for what they do ("Export Movie").
(define (with-panel-title title thunk)
  (let ((outer panel-title))
    (dynamic-wind (lambda () (set! panel-title title))
                  thunk
                  (lambda () (set! panel-title outer)))))

(define (preparing-export-panel number)
  (let ((name (get-pref 'export-format)))
    (if (and (string? name) (assoc name save-format-types)) name "FLAC")))

;; The export panel's format is remembered once the export is under way.
(define (remember-export-format! name)
  (when (assoc name save-format-types)
    (set-pref 'export-format name)))

;; A short text of the settings the format will be written with, for the
;; panel's Settings button; "No Settings" when none can be changed here.
(define (current-format-detailed number name)
  (let ((settings (format-settings-for name (catch #t (lambda () (current-effect number)) (lambda args #f)))))
    (cond ((not settings) "No Settings")
          ((not (windows-defined? 'edit-format-settings))
           (if (assq 'bit-depth (cdr settings)) (settings-summary settings) "No Settings"))
          (else (settings-summary settings)))))

(define (settings-summary settings)
  (let* ((written (cdr (writer-format-settings settings)))
         (depth (assq 'bit-depth written))
         (bitrate (assq 'bitrate written))
         (quality (if (assq-ref written 'vbr) (assq 'vbr-quality written) (assq 'quality written))))
    (cond (depth (format #f "~a-bit..." (cdr depth)))
          ((and quality (assq-ref written 'vbr)) (format #f "Quality ~a..." (cdr quality)))
          (bitrate (format #f "~a kbit/s..." (cdr bitrate)))
          (quality (format #f "Quality ~a..." (cdr quality)))
          (else "Settings..."))))

;; The panel's Select Format menu: every format, the selected one checked.
(define (make-save-format-menu number selected type-name)
  `(menu #:name "Format"
         #:items
         ,(map (lambda (row)
                 (let ((name (car row)))
                   `(item #:name ,name
                          #:checked ,(equal? name selected)
                          #:fun ,(lambda () (save-format-selected number name)))))
               save-format-types)))

;; The Settings button: the settings dialog, when there is one, edits what
;; the format is written with; cancelled, nothing changes.
(define (edit-save-panel-format number name)
  (when (windows-defined? 'edit-format-settings)
    ;; The dialog edits the settings list; the file type stays in front of it.
    (let* ((settings (format-settings-for name (current-effect number)))
           (edited (and settings
                        ((module-ref windows-module 'edit-format-settings) (car settings) (cdr settings)))))
      (when edited
        (store-format-settings! name (cons (car settings) edited))))))

;; Several files chosen together: opened one by one unless the user chose
;; otherwise in the preferences (multi-file-behavior).

(define (ask-multi-file-behavior)
  (let ((choice #f))
    (show-alert (new-window)
                '("Open Separately" "Merge Channels" "Append" "Append with Markers" "Cancel")
                (list (lambda () (set! choice "individual"))
                      (lambda () (set! choice "merge"))
                      (lambda () (set! choice "append"))
                      (lambda () (set! choice "append-mark"))
                      (lambda () (set! choice #f)))
                "Several files were opened"
                "Open each file in its own window, or join them into one document?")
    choice))

(define (load-text-script number path)
  (show-text-script number path))

;; A file dropped with Ctrl held is inserted at the cursor.
(define (drop-file number path)
  (if (is-file-type-audio path)
      (insert-node number (string-append "Insert " (basename path))
                   (conformed-to (current-effect number) (load-file-effect path)))
      (notify-user number "The file couldn't be inserted"
                   (string-append (basename path) " is not a sound file."))))
