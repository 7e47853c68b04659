// Boot stub: replaced by the real boot (text tables, App) as the front end lands.
import '../styles/index.css';

const root = document.getElementById('root');
if (root) root.textContent = 'Tolvasse';
