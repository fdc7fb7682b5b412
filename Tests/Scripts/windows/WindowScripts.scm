;;; The window scripts' own logic, outside the program: what they answer the
;;; program, the menus they describe and the history they keep. The program's
;;; document procedures are stood in for where the logic needs them.

(use-modules (srfi srfi-1))

(test-begin "window-scripts")

(test-group "every procedure the program calls is defined"
  (for-each
   (lambda (name) (test-assert (symbol->string name) (defined? name)))
   '(complete-family load-merge-files load-append-files load-append-files-mark do-save-document
     document-was-saved-notification revert-document document-reverted document-closed
     current-document-changed generate-main-menu create-status-bar window-did-load doc-window-frame-changed
     preparing-save-panel preparing-export-panel current-format-detailed make-save-format-menu
     edit-save-panel-format ask-multi-file-behavior load-text-script drop-file toolbar-item-pressed
     build-speedup-menu volume-slider-slided vertical-zoom-item-pressed toolbar-undo-redo-items
     toolbar-perform-undo-redo cursor-position-changed selection-changed player-started player-stopped
     player-looping-changed
     update-progress report-error input-channel-silent space-pressed shift-space-pressed
     suppr-or-backspace-pressed command-suppr-or-backspace-pressed cursor-position-edited
     visible-area-changed started-processing finished-processing markers-changed edit-marker)))

(test-group "times as the status bar shows them"
  (for-each
   (lambda (case)
     (test-equal (format #f "~a frames at ~a Hz" (car case) (cadr case))
       (caddr case) (frames->time-text (car case) (cadr case))))
   '((0 44100 "0:00.000")
     (44100 44100 "0:01.000")
     (22050 44100 "0:00.500")
     (2646000 44100 "1:00.000")
     (158760000 44100 "1:00:00.000")
     (-5 44100 "0:00.000")
     (48 48000 "0:00.001"))))

;; (kind label seconds-ago fraction) → what the status bar says of it.
(test-group "progress and the time left as the status bar shows them"
  (for-each
   (lambda (case)
     (let ((entry (car case)))
       (test-equal (format #f "~s" entry) (cadr case)
         (progress-entry-text (list (car entry) (cadr entry) (- (now-seconds) (caddr entry)) (cadddr entry))))))
   '(((export "Exporting" 10 0.25) "Exporting 25%, 0:30 left")
     ((processing "Processing" 10 0.005) "Processing 0%")
     ((export "Exporting" 0.1 0.5) #f)
     ((export "Saving" 400 0.1) "Saving 10%, 1:00:00 left")
     ((export "Exporting" 5 1.0) "Exporting 100%, 0:00 left")))
  (test-equal "an export comes before processing, and both end"
    '("Exporting 50%, 0:10 left   Processing 20%, 0:40 left" "Processing 20%, 0:40 left" "")
    (let ((start (- (now-seconds) 10)))
      (hashv-set! document-progress 77
                  (list (list 'processing "Processing" start 0.2) (list 'export "Exporting" start 0.5)))
      (let* ((both (progress-text 77))
             (one (begin (end-progress! 77 'export) (progress-text 77)))
             (none (begin (end-progress! 77 'processing) (progress-text 77))))
        (list both one none)))))

(test-group "files open one by one"
  (test-eq #f (complete-family "/music/take.wav")))

;; Menu descriptions as (head name key) with the thunks left out.
(define (shape entry)
  (let loop ((rest (cdr entry)) (name #f) (key #f) (items #f))
    (cond ((or (null? rest) (null? (cdr rest)))
           (append (list (car entry) name key) (if items (list (map shape items)) '())))
          ((eq? (car rest) #:name) (loop (cddr rest) (cadr rest) key items))
          ((eq? (car rest) #:key) (loop (cddr rest) name (cadr rest) items))
          ((eq? (car rest) #:items) (loop (cddr rest) name key (cadr rest)))
          (else (loop (cddr rest) name key items)))))

(test-group "entries supplied by others become menu items"
  (let ((thunk (lambda () #t)))
    (for-each
     (lambda (case)
       (test-equal (car case) (cadr case) (map shape (entries->items (caddr case)))))
     `(("an item with a shortcut" ((item "Gain..." "Ctrl-G")) (("Gain..." "Ctrl-G" ,thunk #f)))
       ("an item without" ((item "Fade In" #f)) (("Fade In" #f ,thunk ,thunk)))
       ("a submenu" ((menu "Plug-ins" #f ((item "Echo" #f)))) (("Plug-ins" submenu (("Echo" #f ,thunk #f)))))
       ("a separator" ((separator #f #f)) (separator))
       ("malformed entries are left out" () ((1 2 3 4) ("Short") 42))))))

(test-group "the main menu"
  (let ((menus (map shape (list-ref (generate-main-menu) 4))))
    (test-equal '("File" "Edit" "Effects" "Transport" "View" "Analyze" "Speech" "Help") (map cadr menus))
    (test-equal "Help's items"
      '("About Peltrane" "Check for Updates..." "Automatic Update Checks" "Text Script from Clipboard" "Appearance")
      (filter-map cadr (cadddr (list-ref menus 7))))
    (test-equal "Analyze's items"
      '("Levels and Statistics..." "Identify Note" "Detect Silences...")
      (filter-map cadr (cadddr (list-ref menus 5))))
    (test-equal "File's shortcuts"
      '(("New" "Ctrl-N") ("Open..." "Ctrl-O") ("Open Recent" #f) ("Save" "Ctrl-S") ("Save As..." "Ctrl-Shift-S")
        ("Export..." "Ctrl-E") ("Export Movie..." #f) ("Revert to Saved" #f) ("Edit Tags..." "Ctrl-I") ("Close" "Ctrl-W")
        ("Quit" "Ctrl-Q"))
      (filter-map (lambda (m) (and (cadr m) (list (cadr m) (caddr m)))) (cadddr (car menus))))
    (test-equal "Edit's items"
      '("Undo" "Redo" "Cut" "Copy" "Paste" "Delete" "Select All" "Select None" "Select to Start" "Select to End"
        "Insert Silence" "Preferences...")
      (filter-map cadr (cadddr (cadr menus))))))

(test-group "analysis figures as the result window writes them"
  (for-each
   (lambda (case) (test-equal (format #f "~s" (car case)) (cadr case) (apply fixed-text (car case))))
   `(((-6.0206 2) "-6.02") ((0.5 6) "0.500000") ((-0.0004 2) "0.00") ((1.005 0) "1")
     ((,(- (inf)) 2) "-inf") ((44100.0 0) "44100")))
  (for-each
   (lambda (case) (test-equal (format #f "~s" (car case)) (cadr case) (note-text (car case))))
   '(((440.0 . 69) "Note: A4 (440.0 Hz, +0 cents)")
     ((261.0 . 60) "Note: C4 (261.0 Hz, -4 cents)")
     ((27.5 . 21) "Note: A0 (27.5 Hz, +0 cents)")
     (#f "No clear pitch was found in the first second."))))

(test-group "state thunks without a document"
  (set! current-document-number 0)
  (let* ((file (list-ref (list-ref (generate-main-menu) 4) 0))
         (save (find (lambda (item) (member "Save" item)) (list-ref file 4)))
         (state ((cadr (memq #:val save)))))
    (test-equal '(disabled) state)))

(test-group "save formats"
  (for-each
   (lambda (case)
     (test-equal (car case) (cadr case) (default-format-settings (car case) #f)))
   '(("WAV" (wave (bit-depth . 16)))
     ("FLAC" (flac (bit-depth . 16)))
     ("MP3" (mp3 (bitrate . 192)))
     ("Ogg Vorbis" (ogg (codec . vorbis) (vbr . #t) (vbr-quality . 5)))
     ("Unknown" #f)))
  (store-format-settings! "FLAC" '(flac (bit-depth . 24) (compression-level . 8)))
  (test-equal "chosen settings win" '(flac (bit-depth . 24) (compression-level . 8)) (format-settings-for "FLAC" #f))
  (test-equal "24-bit..." (current-format-detailed 1 "FLAC"))
  (test-equal "No Settings" (current-format-detailed 1 "Unknown"))
  (test-equal "Ogg Vorbis shows its quality" "Quality 5..." (current-format-detailed 1 "Ogg Vorbis")))

(test-group "movies open and are written as movies"
  (let ((table (get-format-names-and-extensions)))
    (for-each (lambda (row) (test-assert (car row) (member row table)))
              '(("MP4 Movie" . "mp4") ("QuickTime Movie" . "mov") ("Matroska Movie" . "mkv") ("WAV" . "wav"))))
  (for-each
   (lambda (case)
     (test-equal (car case) (cadr case) (format-settings-for (car case) #f)))
   '(("MP4 Movie" (mp4-video (codec . aac)))
     ("WebM Movie" (webm (codec . opus)))
     ("WAV" (wave (bit-depth . 16)))))
  (test-assert "a movie's sound is written with its movie" (video-sync-enabled)))

(test-group "AIFF and AIFF-C are named apart"
  (test-equal '(aiff (bit-depth . 16)) (format-settings-for "AIFF" #f))
  (test-equal '(aifc (bit-depth . 16)) (format-settings-for "AIFF-C" #f))
  (test-equal (length save-format-types) (length (delete-duplicates (map car save-format-types))))
  (test-equal "AIFF-C" (car (find (lambda (row) (equal? (cdr row) "aifc")) (get-format-names-and-extensions)))))

(test-group "the export panel starts with the last format exported"
  (test-equal "FLAC" (preparing-export-panel 1))
  (remember-export-format! "WAV")
  (test-equal "WAV" (preparing-export-panel 1))
  (remember-export-format! "Not a format")
  (test-equal "WAV" (preparing-export-panel 1)))

(test-group "the format menu checks the selected format only"
  (let ((items (list-ref (make-save-format-menu 1 "MP3" "WAV") 4)))
    (test-equal (map car save-format-types) (map (lambda (item) (cadr (memq #:name item))) items))
    (test-equal '("MP3")
      (filter-map (lambda (item) (and (cadr (memq #:checked item)) (cadr (memq #:name item)))) items))))

;; The engine, stood in for: each document's nodes as (done . undone), the
;; current one first; edits, undo steps and modified marks are counted.
(define engine-log '())
(define engine-stacks (make-hash-table))
(define (engine-stack number) (hashv-ref engine-stacks number '((opened) . ())))
(define (add-effect number node)
  (set! engine-log (cons (list 'add number node) engine-log))
  (hashv-set! engine-stacks number (cons (cons node (car (engine-stack number))) '())))
(define (undo number)
  (set! engine-log (cons (list 'undo number) engine-log))
  (let ((s (engine-stack number)))
    (when (pair? (cdar s))
      (hashv-set! engine-stacks number (cons (cdar s) (cons (caar s) (cdr s)))))))
(define (redo number)
  (set! engine-log (cons (list 'redo number) engine-log))
  (let ((s (engine-stack number)))
    (when (pair? (cdr s))
      (hashv-set! engine-stacks number (cons (cons (cadr s) (car s)) (cddr s))))))
(define (current-effect number) (caar (engine-stack number)))
(define (sound-effect-same-effect a b) (eq? a b))
(define dirty-marks '())
(define (mark-document-dirty number dirty) (set! dirty-marks (cons number dirty-marks)))
(define (documents) '())

(test-group "the history names the edits for undo and redo"
  (apply-edit 7 "Gain" 'gained)
  (apply-edit 7 "Cut" 'cut)
  (test-equal '("Cut" "Gain") (toolbar-undo-redo-items 7 'undo))
  (test-equal '() (toolbar-undo-redo-items 7 'redo))
  (toolbar-perform-undo-redo 7 'undo 2)
  (test-equal '() (toolbar-undo-redo-items 7 'undo))
  (test-equal '("Gain" "Cut") (toolbar-undo-redo-items 7 'redo))
  (redo-document 7)
  (test-equal '("Gain") (toolbar-undo-redo-items 7 'undo))
  (test-equal "a new edit ends what could be redone"
    '() (begin (apply-edit 7 "Paste" 'pasted) (toolbar-undo-redo-items 7 'redo)))
  (test-equal '((add 7 pasted) (redo 7) (undo 7) (undo 7) (add 7 cut) (add 7 gained)) engine-log)
  (test-equal "an undo past the history still reaches the engine"
    '(undo 8) (begin (undo-document 8) (car engine-log)))
  (test-equal "an undo or redo that changes nothing leaves the document unmodified"
    '() (begin (set! dirty-marks '()) (undo-document 9) (redo-document 7) dirty-marks))
  (test-equal "one that changes the sound marks it"
    '(7) (begin (undo-document 7) dirty-marks))
  (document-closed 7)
  (test-equal "closing forgets it" '() (toolbar-undo-redo-items 7 'undo)))

;; What an effect, a marker edit and a recording ask of the engine besides.
(define (current-selection number) 'nothing-selected)
(define (insert-position number) 0)
(define (selection-selection-empty sel) #t)
(define (sound-effect-whole-selection node) 'whole)
(define (sound-effect-set-markers node markers) (list 'marked node markers))
(define (start-recording number node . settings)
  (set! engine-log (cons (list 'record number) engine-log)))

(define louder-entry
  (make-effect-entry 'louder "Louder…" '() 'whole #t '() (lambda (node values sel position) 'louder)))

(test-group "every edit marks its document modified and names its step"
  ;; The menus pass 0 for the document in front; its history is its own.
  (current-document-changed 5)
  (for-each
   (lambda (case)
     (apply (lambda (name edit step)
              (set! dirty-marks '())
              (edit)
              (test-equal name (list '(5) step) (list dirty-marks (car (undo-names 5)))))
            case))
   `(("an effect from its menu" ,(lambda () (apply-effect-entry louder-entry '() 0)) "Louder")
     ("the markers strip" ,(lambda () (markers-changed 5 0 '((100 . "Verse")))) "Markers")
     ("a recording" ,(lambda () (start-document-recording 0)) "Record")))
  (test-equal "the engine got each on the document in front"
    '((record 5) (add 5 (marked louder ((100 . "Verse")))) (add 5 louder)) (list-head engine-log 3))
  (test-equal "the history names them all, the latest first"
    '("Record" "Markers" "Louder") (undo-names 5)))

(test-group "a track typed into the tag editor"
  (for-each
   (lambda (case)
     (test-equal (car case) (caddr case) (tag-number-from-text (car case) (cadr case))))
   '(("7" 3 7) (" 12 " 3 12) ("" 3 0) ("  " 3 0) ("0" 3 0)
     ;; Not a whole number from 0 to 2^31-1: the old value stays.
     ("seven" 3 3) ("-1" 3 3) ("2.5" 3 3) ("1/2" 3 3) ("2147483648" 3 3) ("#x10" 3 3))))

(test-group "the volume slider reads in decibels, evenly along it"
  (for-each
   (lambda (case)
     (test-equal (format #f "at ~a" (car case)) (cadr case) (volume-text (car case))))
   '((1.0 "+0 dB") (0.99 "+0 dB") (0.75 "-12 dB") (0.5 "-24 dB") (0.001 "-48 dB") (0.0 "-∞ dB")))
  (test-eqv "full volume is the sound as it is" 1.0 (volume-gain 1.0))
  (test-approximate "halfway is -24 dB" 0.0631 (volume-gain 0.5) 0.0001)
  (test-eqv "the left end is silence" 0.0 (volume-gain 0.0)))

(test-end "window-scripts")
