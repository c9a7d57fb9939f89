/* fernhollow site: sorts a table with the class "sortable" by the column whose head is
   clicked (or activated with Enter or Space); a second click reverses the order.
   Cells that all read as numbers sort as numbers, others as text. */
(function (window, document) {
  'use strict';

  var Fern = window.Fern;

  function cellText(row, column) {
    var cell = row.cells[column];
    return cell ? (cell.getAttribute('data-sort') || cell.textContent).replace(/^\s+|\s+$/g, '') : '';
  }

  function asNumber(text) {
    var cleaned = text.replace(/[\s,]/g, '');
    return cleaned !== '' && !isNaN(cleaned) ? parseFloat(cleaned) : null;
  }

  function sortBy(table, column, ascending) {
    var tbody = table.tBodies[0];
    var rows = Array.prototype.slice.call(tbody.rows);
    var numeric = rows.every(function (row) {
      return asNumber(cellText(row, column)) !== null;
    });
    rows.sort(function (a, b) {
      var x = cellText(a, column);
      var y = cellText(b, column);
      var order = numeric ? asNumber(x) - asNumber(y) : x.localeCompare(y);
      return ascending ? order : -order;
    });
    rows.forEach(function (row) {
      tbody.appendChild(row);
    });
  }

  Fern.module('sorter', function () {
    Fern.all('table.sortable').forEach(function (table) {
      var heads = Fern.all('thead th', table);
      heads.forEach(function (head, column) {
        head.setAttribute('tabindex', '0');
        head.setAttribute('role', 'columnheader');
        function activate() {
          var ascending = head.getAttribute('aria-sort') !== 'ascending';
          heads.forEach(function (other) {
            other.removeAttribute('aria-sort');
          });
          head.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
          sortBy(table, column, ascending);
        }
        Fern.on(head, 'click', activate);
        Fern.on(head, 'keydown', function (event) {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            activate();
          }
        });
      });
    });
  });
})(window, document);
