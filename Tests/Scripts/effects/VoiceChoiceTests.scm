;;; The voice Insert Speech starts with: the one of the user's language, else
;;; of its main language, else its plainest variant; and the language read
;;; from a locale's name.

(test-begin "voice choice")

(define choice-voices
  '(("af" "Afrikaans" "default" "gmw/af")
    ("de" "German" "default" "gmw/de")
    ("en-029" "English (Caribbean)" "default" "gmw/en-029")
    ("en-gb" "English (Great Britain)" "default" "gmw/en")
    ("en-gb-x-rp" "English (Received Pronunciation)" "default" "gmw/en-GB-x-rp")
    ("en-us" "English (America)" "default" "gmw/en-US")
    ("pt" "Portuguese (Portugal)" "default" "roa/pt")
    ("pt-br" "Portuguese (Brazil)" "default" "roa/pt-BR")))

;; (language expected-id)
(for-each
 (lambda (c)
   (let ((voice (voice-for-language choice-voices (car c))))
     (test-equal (car c) (cadr c) (and voice (cadddr voice)))))
 '(("de-de" "gmw/de")
   ("de-at" "gmw/de")
   ("en-us" "gmw/en-US")
   ("en" "gmw/en")
   ("en-au" "gmw/en")
   ("pt-br" "roa/pt-BR")
   ("pt" "roa/pt")
   ("xx-yy" #f)))

(test-end "voice choice")
