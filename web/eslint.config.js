// Lint of the page's sources: the recommended rules of typescript-eslint and of the React hooks
// plugin, nothing more. `npm run lint` fails on any error or warning.
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

export default tseslint.config(
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
);
