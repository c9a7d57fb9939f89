/* fernhollow site: the navigation drawer of small screens.
   It copies the links of the top bar into a panel that slides in from the right; the
   toggle in the top bar opens it, and the close button, Escape, a tap beside it or a
   wider window close it. Focus moves into the panel and back to the toggle. */
(function (window, document) {
  'use strict';

  var Fern = window.Fern;

  Fern.module('drawer', function () {
    var toggle = document.querySelector('.drawer-toggle');
    var nav = document.querySelector('.topbar .nav ul');
    if (!toggle || !nav) {
      return;
    }

    var body = document.body;
    var drawer = document.createElement('nav');
    drawer.className = 'drawer';
    drawer.id = 'drawer';
    drawer.setAttribute('aria-label', 'Site');
    drawer.innerHTML = '<button type="button" class="drawer-close button is-small">Close</button>';
    drawer.appendChild(nav.cloneNode(true));

    var shade = document.createElement('div');
    shade.className = 'drawer-shade';

    body.appendChild(shade);
    body.appendChild(drawer);
    toggle.setAttribute('aria-controls', 'drawer');
    toggle.setAttribute('aria-expanded', 'false');

    function isOpen() {
      return /(^|\s)drawer-open(\s|$)/.test(body.className);
    }

    function open() {
      body.className += ' drawer-open';
      toggle.setAttribute('aria-expanded', 'true');
      var first = drawer.querySelector('a');
      if (first) {
        first.focus();
      }
    }

    function close(restoreFocus) {
      if (!isOpen()) {
        return;
      }
      body.className = body.className.replace(/(^|\s)drawer-open(\s|$)/g, ' ');
      toggle.setAttribute('aria-expanded', 'false');
      if (restoreFocus) {
        toggle.focus();
      }
    }

    Fern.on(toggle, 'click', function () {
      if (isOpen()) {
        close(true);
      } else {
        open();
      }
    });
    Fern.on(drawer.querySelector('.drawer-close'), 'click', function () {
      close(true);
    });
    Fern.on(shade, 'click', function () {
      close(false);
    });
    Fern.on(document, 'keydown', function (event) {
      if (event.key === 'Escape' || event.keyCode === 27) {
        close(true);
      }
    });
    // A link to a part of the same page closes the drawer before the page scrolls.
    Fern.on(drawer, 'click', function (event) {
      if (event.target.tagName === 'A') {
        close(false);
      }
    });

    if (Fern.media) {
      Fern.media.watch('small', function (small) {
        if (!small) {
          close(false);
        }
      });
    }
  });
})(window, document);
