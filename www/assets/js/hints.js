/* fernhollow site: friendly hints on forms with the attribute data-hints.
   Before a post it checks the required fields and e-mail addresses; when one is wrong it
   marks the field, says why beneath it and keeps the form from being sent. A form that
   passes is posted as usual (the program answers every post with the elements page). */
(function (window, document) {
  'use strict';

  var Fern = window.Fern;
  var EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

  function problem(field) {
    var value = field.value.replace(/^\s+|\s+$/g, '');
    if (field.hasAttribute('required') && value === '') {
      return 'Please fill this in.';
    }
    if (field.type === 'email' && value !== '' && !EMAIL.test(value)) {
      return 'That does not look like an e-mail address.';
    }
    return '';
  }

  function mark(field, message) {
    var hint = field.parentNode.querySelector('.field-hint');
    if (message) {
      if (!hint) {
        hint = document.createElement('span');
        hint.className = 'field-hint';
        hint.id = (field.id || field.name) + '-hint';
        hint.setAttribute('role', 'alert');
        field.parentNode.appendChild(hint);
      }
      hint.textContent = message;
      field.setAttribute('aria-invalid', 'true');
      field.setAttribute('aria-describedby', hint.id);
      if (!/(^|\s)is-invalid(\s|$)/.test(field.className)) {
        field.className += ' is-invalid';
      }
    } else {
      if (hint) {
        hint.parentNode.removeChild(hint);
      }
      field.removeAttribute('aria-invalid');
      field.removeAttribute('aria-describedby');
      field.className = field.className.replace(/(^|\s)is-invalid(\s|$)/g, ' ');
    }
    return !message;
  }

  Fern.module('hints', function () {
    Fern.all('form[data-hints]').forEach(function (form) {
      form.setAttribute('novalidate', '');
      var fields = Fern.all('input, textarea, select', form).filter(function (field) {
        return field.type !== 'submit' && field.type !== 'reset' && field.type !== 'button';
      });

      Fern.on(form, 'submit', function (event) {
        var firstBad = null;
        fields.forEach(function (field) {
          if (!mark(field, problem(field)) && !firstBad) {
            firstBad = field;
          }
        });
        if (firstBad) {
          event.preventDefault();
          firstBad.focus();
        }
      });

      // Once a field has been marked, the mark goes as soon as the field is right.
      fields.forEach(function (field) {
        Fern.on(field, 'input', function () {
          if (field.getAttribute('aria-invalid') === 'true') {
            mark(field, problem(field));
          }
        });
      });

      Fern.on(form, 'reset', function () {
        fields.forEach(function (field) {
          mark(field, '');
        });
      });
    });
  });
})(window, document);
