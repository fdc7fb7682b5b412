;;; The preferences dialog's values: only preferences this build defines are
;;; shown, what the dialog gives back is stored with set-pref, and a value
;;; left as it was is not stored, so it keeps following its default.

(use-modules (srfi srfi-1))

(test-begin "preferences dialog")

(test-assert "shown exactly when defined"
  (every (lambda (field) (eq? (defined? (field-key field)) (and (memq field (shown-preference-fields)) #t)))
         preference-fields))
(test-assert "the launch settings are shown"
  (memq 'should-open-untitled-document (map field-key (shown-preference-fields))))

(reset-prefs)
(let* ((fields (shown-preference-fields))
       (shown (preferences->values fields)))
  (test-equal "the dialog starts from the current values" (get-pref 'should-open-untitled-document)
    (assq-ref shown 'should-open-untitled-document))
  (store-preference-values fields shown)
  (test-equal "nothing changed, nothing stored" '() (prefs->alist))
  ;; (key value-from-the-dialog stored-value)
  (for-each
   (lambda (c)
     (when (memq (car c) (map field-key fields))
       (store-preference-values fields (cons (cons (car c) (cadr c)) shown))
       (test-equal (symbol->string (car c)) (caddr c) (get-pref (car c)))))
   '((should-open-untitled-document #f #f)
     (preferred-buffer-size #{1024}# 1024)
     (preferred-buffer-size #{999}# 512))))
(reset-prefs)

(test-end "preferences dialog")
