// The page's entry: the page-wide style sheets, then the application's start.
import './shell/settings/themes.css';
import './shell/settings/base.css';
import { startPage } from './app/startPage';

startPage();
