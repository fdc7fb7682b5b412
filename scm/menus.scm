;;; The menu bar: File, Edit, Effects, Transport, View, Analyze, Speech and Help, each
;;; item with its shortcut and a state thunk that greys it out when it cannot
;;; act. The descriptions are read again whenever a menu opens.

(use-modules (srfi srfi-1))

;; A state thunk's answer: disabled unless ok.
(define (enabled-when ok) (if ok '() '(disabled)))

;; An item acting on the current document; disabled without one, or when
;; ready? (given the document number) says no.
(define* (document-item name key action #:optional (ready? (lambda (number) #t)))
  `(item #:name ,name ,@(if key (list #:key key) '())
         #:fun ,(lambda ()
                  (when (has-current-document?)
                    (action current-document-number)))
         #:val ,(lambda ()
                  (enabled-when (and (has-current-document?) (ready? current-document-number))))))

(define* (plain-item name key action #:optional enabled?)
  `(item #:name ,name ,@(if key (list #:key key) '())
         #:fun ,action
         ,@(if enabled? (list #:val (lambda () (enabled-when (enabled?)))) '())))

(define (recent-files-menu)
  `(menu #:name "Open Recent"
         #:gen ,(lambda ()
                  (let ((paths (recent-files)))
                    (if (null? paths)
                        `((item #:name "No Recent Files" #:val ,(lambda () '(disabled))))
                        (map (lambda (path)
                               `(item #:name ,(basename path) #:fun ,(lambda () (open-document path))))
                             paths))))))

(define (file-menu)
  `(menu #:name "File"
         #:items
         (,(plain-item "New" "Ctrl-N" (lambda () (new-document)))
          ,(plain-item "Open..." "Ctrl-O" (lambda () (open-document)))
          ,(recent-files-menu)
          (separator)
          ,(document-item "Save" "Ctrl-S" (lambda (n) (save-document)))
          ,(document-item "Save As..." "Ctrl-Shift-S" (lambda (n) (save-document-as)))
          ,(document-item "Export..." "Ctrl-E" (lambda (n) (save-document-to)))
          ,@(movie-file-menu-items)
          ,(document-item "Revert to Saved" #f (lambda (n) (revert-document-to-saved)) can-revert?)
          ,(document-item "Edit Tags..." "Ctrl-I" edit-document-tags)
          (separator)
          ,(document-item "Close" "Ctrl-W" (lambda (n) (close-document)))
          ,(plain-item "Quit" "Ctrl-Q" (lambda () (quit-application))))))

;; The history's latest name after the verb, when the edit came through
;; apply-edit.
(define (history-item verb key names can? perform)
  `(item #:name ,verb #:key ,key
         #:fun ,(lambda () (when (has-current-document?) (perform current-document-number)))
         #:val ,(lambda ()
                  (if (has-current-document?)
                      (let ((done (names current-document-number)))
                        (append (if (and (pair? done) (not (string-null? (car done))))
                                    (list 'name (string-append verb " " (car done)))
                                    (list 'name verb))
                                (enabled-when (can? current-document-number))))
                      '(disabled)))))

(define (edit-menu)
  `(menu #:name "Edit"
         #:items
         (,(history-item "Undo" "Ctrl-Z" undo-names can-undo? undo-document)
          ,(history-item "Redo" "Ctrl-Shift-Z" redo-names can-redo? redo-document)
          (separator)
          ,(document-item "Cut" "Ctrl-X" cut-selection has-selection?)
          ,(document-item "Copy" "Ctrl-C" copy-selection has-selection?)
          ,(document-item "Paste" "Ctrl-V" paste-clipboard (lambda (n) clipboard-node))
          ,(document-item "Delete" #f (lambda (n) (delete-selected-range n "Delete")) has-selection?)
          (separator)
          ,(document-item "Select All" "Ctrl-A" select-all)
          ,(document-item "Select None" "Escape" select-none has-selection?)
          ,(document-item "Select to Start" "Shift-Home" (lambda (n) (select-to-edge n #f)))
          ,(document-item "Select to End" "Shift-End" (lambda (n) (select-to-edge n #t)))
          ,(document-item "Insert Silence" #f insert-silence)
          ,@(if (windows-defined? 'show-preferences-dialog)
                `((separator) ,(plain-item "Preferences..." "Ctrl-," (lambda () (show-preferences-dialog))))
                '()))))

;; Entries (label shortcut-or-#f thunk enabled-thunk-or-#f), or (label
;; 'submenu entries), as menu descriptions.
(define (entries->items entries)
  (filter-map
   (lambda (entry)
     (cond ((and (pair? entry) (pair? (cdr entry)) (eq? (cadr entry) 'submenu))
            `(menu #:name ,(car entry) #:items ,(entries->items (caddr entry))))
           ((and (list? entry) (= (length entry) 4) (string? (car entry)))
            (let ((label (car entry)) (key (cadr entry)) (thunk (caddr entry)) (enabled (cadddr entry)))
              `(item #:name ,label ,@(if (string? key) (list #:key key) '())
                     #:fun ,thunk
                     ,@(if (procedure? enabled) (list #:val (lambda () (enabled-when (enabled)))) '()))))
           ((eq? entry 'separator) '(separator))
           (else #f)))
   entries))

;; A menu of entries another part supplies, when it is there.
(define (entries-menu name supplier)
  `(menu #:name ,name
         #:gen ,(lambda ()
                  (let ((items (if (windows-defined? supplier)
                                   (entries->items ((module-ref windows-module supplier)))
                                   '())))
                    (if (null? items)
                        `((item #:name "None Available" #:val ,(lambda () '(disabled))))
                        items)))))

;; Loop is checked while the document loops; chosen then, it stops.
(define (loop-item)
  `(item #:name "Loop" #:key "Ctrl-L"
         #:fun ,(lambda ()
                  (when (has-current-document?)
                    (if (is-looping current-document-number)
                        (stop-playing current-document-number)
                        (start-document-playing current-document-number #t))))
         #:val ,(lambda ()
                  (cond ((not (has-current-document?)) '(disabled))
                        ((is-looping current-document-number) '(checked))
                        ((is-playing current-document-number) '(disabled))
                        (else '())))))

(define (transport-menu)
  `(menu #:name "Transport"
         #:items
         (,(document-item "Play" #f (lambda (n) (start-document-playing n #f)) (lambda (n) (not (is-playing n))))
          ,(loop-item)
          ;; Ctrl+R starts a recording and, pressed again, stops it.
          ,(document-item "Record" "Ctrl-R"
                          (lambda (n) (if (is-recording n) (stop-document n) (start-document-recording n)))
                          (lambda (n) (or (is-recording n) (can-record n))))
          ,(pause-recording-item)
          ,(document-item "Stop" "Ctrl-." stop-document
                          (lambda (n) (or (is-playing n) (is-recording n))))
          (separator)
          ,(document-item "Go to Start" "Home" (lambda (n) (move-cursor-to-edge n #f)))
          ,(document-item "Go to End" "End" (lambda (n) (move-cursor-to-edge n #t)))
          (separator)
          ,(remote-control-menu-item))))

;; The rulers' time format, one of time-format-choices; kept across runs.
(define (time-format-menu)
  `(menu #:name "Time Format"
         #:items
         ,(map (lambda (choice)
                 `(item #:name ,(cdr choice)
                        #:fun ,(lambda () (change-program-setting 'time-format (car choice)))
                        #:val ,(lambda () (if (eq? (car choice) (chosen-time-format)) '(checked) '()))))
               time-format-choices)))

(define (lock-channels-item)
  `(item #:name "Lock Channels Together"
         #:fun ,(lambda () (change-program-setting 'lock-channels-together
                                                   (not (get-pref 'lock-channels-together))))
         #:val ,(lambda () (if (get-pref 'lock-channels-together) '(checked) '()))))

(define (view-menu)
  `(menu #:name "View"
         #:items
         (,(document-item "Zoom In" "Ctrl-+" (lambda (n) (zoom-document n 1/2)))
          ,(document-item "Zoom Out" "Ctrl--" (lambda (n) (zoom-document n 2)))
          ,@(movie-view-menu-items)
          (separator)
          ,(time-format-menu)
          ,(lock-channels-item))))

;; Pauses the recording, and names the way back while it is paused.
(define (pause-recording-item)
  `(item #:name "Pause Recording" #:key "Ctrl-Shift-R"
         #:fun ,(lambda () (when (has-current-document?) (toggle-recording-pause current-document-number)))
         #:val ,(lambda ()
                  (if (and (has-current-document?) (is-recording current-document-number))
                      (list 'name (if (is-recording-paused current-document-number)
                                      "Resume Recording"
                                      "Pause Recording"))
                      '(disabled)))))

;; The menu another part describes, as a list of none or one.
(define (optional-menu maker)
  (if (windows-defined? maker) (list ((module-ref windows-module maker))) '()))

(define (generate-main-menu)
  `(menu #:name "Main"
         #:items
         (,(file-menu)
          ,(edit-menu)
          ,(entries-menu "Effects" 'effects-and-stacks-menu-entries)
          ,(transport-menu)
          ,(view-menu)
          ,@(optional-menu 'analyze-menu)
          ,@(if (windows-defined? 'speech-menu-entries)
                (list (entries-menu "Speech" 'speech-menu-entries))
                '())
          ,@(optional-menu 'help-menu))))
